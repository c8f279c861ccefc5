// Content that is read rather than held in memory: a file being hashed or stored, read range by range.
// A plain value; its functions may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <system_error>

#include "storage/concurrency/async.h"

namespace vesk::storage {

struct ContentReader {
  uint64_t length = 0;
  // Reads `into.size()` bytes from `offset` on into `into`, which stays alive until the read has
  // completed.
  std::function<Task<std::error_code>(uint64_t offset, std::span<uint8_t> into)> read;
  // Reads on the calling thread, without waiting for a disk, what is at hand of the range (in the
  // page cache): the count of bytes read into the start of `into`. May be empty.
  std::function<size_t(uint64_t offset, std::span<uint8_t> into)> read_at_hand;

  explicit operator bool() const { return static_cast<bool>(read); }
};

}  // namespace vesk::storage

// The switches of every content-store read and of the file-writing read. A plain value.
#pragma once

#include <cstdint>
#include <optional>

namespace vesk::storage {

struct StoreOptions {
  std::optional<uint64_t> max_size;
  bool exact_match = false;
  bool decompress = true;
  bool verify = true;
  bool use_local = true;
  bool use_remote = true;
  bool local_cache = false;
  bool direct_write = false;
  bool direct_io = false;
  bool sync_writes = false;
  bool alternate_get = false;
  // Decompressed content lands in a vector that the reader can take over whole
  // (`SharedBytes::take_vector`): for a reader that keeps the bytes, which then skips a copy.
  bool decode_to_vector = false;
};

}  // namespace vesk::storage

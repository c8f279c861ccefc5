// Where a reassembly puts the content: a writable shared memory map of the output file, the open
// output file itself (written piece by piece under its mutex), or the caller's stream of content
// buffers. The map and the file are shared with the tasks that write into them.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>

#include "base/runtime/async_mutex.h"
#include "base/runtime/channel.h"
#include "storage/fragment/shared_bytes.h"

namespace vesk::storage {

// A writable map of `length` bytes at `start`. `owner` keeps the map alive for every task that holds
// the target; none for memory its caller keeps alive until the reassembly has returned.
struct MappedTarget {
  uint8_t* start = nullptr;
  uint64_t length = 0;
  std::shared_ptr<const void> owner{};
};

// An open output file shared by the writer and its opener; positional writes are serialised by
// `mutex`. Closes the descriptor when the last holder lets go.
class SharedOutputFile {
 public:
  explicit SharedOutputFile(int fd) : fd_(fd) {}
  ~SharedOutputFile();
  SharedOutputFile(const SharedOutputFile&) = delete;
  SharedOutputFile& operator=(const SharedOutputFile&) = delete;

  int fd() const { return fd_; }
  base::AsyncMutex& mutex() { return mutex_; }

 private:
  int fd_;
  base::AsyncMutex mutex_;
};

using DefragmentSink = std::variant<MappedTarget, std::shared_ptr<SharedOutputFile>, base::Sender<SharedBytes>>;

}  // namespace vesk::storage

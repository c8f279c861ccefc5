// Loading a working-tree file to store or hash it: the file is opened read-only on the blocking pool
// and read with positional reads into one buffer, of its measured size or a smaller one reused
// window by window; a large range is read in pieces by several blocking jobs at once. Files are
// never mapped, so a concurrent truncation gives an error rather than a fault. Safe from any task.
#pragma once

#include <expected>
#include <string>
#include <system_error>

#include "storage/concurrency/async.h"
#include "storage/fragment/shared_bytes.h"

namespace vesk::storage {

// A file being read range by range into one buffer of its measured size, or of at most
// `buffer_bytes` for a caller that reuses the buffer for one window of the file after another.
// `content` spans the whole buffer; a byte of it may be read only once a `read` covering it has
// completed. Reads into distinct ranges of the buffer may run at once.
class FileLoad {
 public:
  struct State;
  explicit FileLoad(std::shared_ptr<State> state) : state_(std::move(state)) {}

  static Task<std::expected<FileLoad, std::error_code>> open(std::string path,
                                                            uint64_t buffer_bytes = UINT64_MAX);
  uint64_t size() const;
  SharedBytes content() const;
  // Reads `length` bytes of the file from `file_offset` into the buffer at `buffer_offset`, on the
  // blocking pool, in pieces by several jobs when it is large; an early end of file is an I/O error.
  Task<std::error_code> read(uint64_t file_offset, uint64_t buffer_offset, uint64_t length) const;
  // The whole buffer as bytes of their own, the file closed; for a load of which no `content` view
  // was taken and no read runs.
  SharedBytes take_content();

 private:
  std::shared_ptr<State> state_;
};

// The bytes counted by the size query when the file was opened; a file that ends earlier fails with
// an I/O error.
Task<std::expected<SharedBytes, std::error_code>> spawn_blocking_path_task(std::string path);

}  // namespace vesk::storage

// Loading a whole working-tree file to store or hash it: the file is opened read-only on the
// blocking pool and read with positional reads into one buffer of its measured size; a large file is
// read in pieces by several blocking jobs at once. Files are never mapped, so a concurrent
// truncation gives an error rather than a fault. Safe from any task.
#pragma once

#include <expected>
#include <string>
#include <system_error>

#include "storage/concurrency/async.h"
#include "storage/fragment/shared_bytes.h"

namespace vesk::storage {

// A file being read into one buffer of its measured size, range by range, for callers that work on
// each range as soon as it is in memory. `content` spans the whole buffer; a byte of it may be read
// only once a `read` covering it has completed. Reads of distinct ranges may run at once.
class FileLoad {
 public:
  struct State;
  explicit FileLoad(std::shared_ptr<State> state) : state_(std::move(state)) {}

  static Task<std::expected<FileLoad, std::error_code>> open(std::string path);
  uint64_t size() const;
  SharedBytes content() const;
  // Reads [begin, end) on the blocking pool, in pieces by several jobs when it is large; an early
  // end of file is an I/O error.
  Task<std::error_code> read(uint64_t begin, uint64_t end) const;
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

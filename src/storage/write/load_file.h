// Loading a working-tree file to store or hash it: the file is opened read-only on the blocking pool
// and read with positional reads, all of it or range by range; a large range is read in pieces by
// several blocking jobs at once. Files are never mapped, so a concurrent truncation gives an error
// rather than a fault. Safe from any task.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "storage/concurrency/async.h"
#include "storage/fragment/shared_bytes.h"
#include "storage/write/content_reader.h"

namespace vesk::storage {

// An opened file whose ranges are read into buffers of their own. The size is the one measured at
// the open; a range the file no longer holds is an I/O error.
class FileLoad {
 public:
  struct State;
  explicit FileLoad(std::shared_ptr<State> state) : state_(std::move(state)) {}

  static Task<std::expected<FileLoad, std::error_code>> open(std::string path);
  // As `open`; a file of 1 to `whole_limit` bytes is also read whole by the same blocking job, which
  // with `stat_after_read` then also takes the metadata of the file read (following links), so that a caller
  // that needs the file's state after its read saves a second job.
  struct OpenedWhole;
  static Task<std::expected<OpenedWhole, std::error_code>> open_reading_whole(std::string path, uint64_t whole_limit,
                                                                              bool stat_after_read = false);
  uint64_t size() const;
  // Reads `into.size()` bytes of the file from `offset` on into `into`, on the blocking pool, in
  // pieces by several jobs when the range is large; `into` must stay alive until the read has
  // completed.
  Task<std::error_code> read_into(uint64_t offset, std::span<uint8_t> into) const;
  // Reads on the calling thread, without waiting for the disk, what the page cache holds of the
  // range from its start: the count of bytes read into the start of `into` (0 where the system
  // cannot read without waiting).
  size_t read_at_hand(uint64_t offset, std::span<uint8_t> into) const;
  // The file as content to read; a failed read's error is kept in `failed` (when given) unless an
  // earlier one is.
  ContentReader reader(std::shared_ptr<std::error_code> failed = nullptr) const;

 private:
  std::shared_ptr<State> state_;
};

struct FileLoad::OpenedWhole {
  FileLoad load;
  std::optional<SharedBytes> whole;  // the content of a file within the limit, read without failure
  std::error_code read_failure;      // why a file within the limit could not be read whole
  std::optional<struct stat> after_read;  // asked for, the file's metadata once it was read whole
};

// Reads the file at `path` whole into the start of `into` and gives its size, when it holds 1 to
// `into.size()` bytes and reads whole without failure; none otherwise. Blocking, and allocates
// nothing: for a thread that reads many small files in turn into one buffer of its own.
std::optional<size_t> read_whole_into_now(const std::string& path, std::span<uint8_t> into);

// One blocking read of a small file: its content when it holds 1 to `whole_limit` bytes and reads
// whole without failure, and then the metadata of the file read (following links) taken right after the read;
// both none otherwise, or the metadata alone none when it could not be read.
struct WholeFileRead {
  std::optional<SharedBytes> whole;
  std::optional<struct stat> after_read;
};
WholeFileRead read_whole_with_metadata_now(const std::string& path, uint64_t whole_limit);

// All of `reader`'s content, read into bytes of their own.
Task<std::expected<SharedBytes, std::error_code>> read_all(const ContentReader& reader);

// The bytes counted by the size query when the file was opened; a file that ends earlier fails with
// an I/O error.
Task<std::expected<SharedBytes, std::error_code>> spawn_blocking_path_task(std::string path);

}  // namespace vesk::storage

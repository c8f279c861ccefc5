/*
 * Reads one record from the start of a file with POSIX calls; the coroutine form runs the same
 * function as a blocking job and turns exceptions into an `IoError`.
 */
#include "revision/anchor/anchor_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <exception>

#include "base/runtime/blocking.h"

namespace vesk::revision {

IoResult<AnchorRecord> load_anchor_file_blocking(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  AnchorRecord record{};
  size_t filled = 0;
  IoResult<AnchorRecord> result = record;
  while (filled < record.size()) {
    ssize_t n = ::read(fd, record.data() + filled, record.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = std::unexpected(IoError::last_os_error());
      break;
    }
    // End of file before the record is full: a 40-byte file fills 40 bytes, then reads 0.
    if (n == 0) {
      result = std::unexpected(IoError{std::make_error_code(std::errc::io_error),
                                       "failed to fill whole buffer"});
      break;
    }
    filled += static_cast<size_t>(n);
  }
  ::close(fd);
  // `result` was copied from the still zeroed record, so the bytes read go in here.
  if (result) result = record;
  return result;
}

asio::awaitable<IoResult<AnchorRecord>> load_anchor_file(std::filesystem::path path) {
  try {
    // `path` lives in the coroutine frame, which outlasts the awaited job.
    co_return co_await base::run_blocking([&path] { return load_anchor_file_blocking(path); });
  } catch (const std::exception& failure) {
    co_return std::unexpected(IoError::other(failure.what()));
  }
}

}  // namespace vesk::revision

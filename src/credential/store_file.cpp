/*
 * Replaces a file by writing a temporary sibling and renaming it over the target, and reads
 * descriptors to their end. A replacement runs open, write, mode change, close and rename in that
 * order, and the first failure skips the steps that could publish the file. Errors carry the step,
 * so that a caller can tell a file that could not be created from one that could not be finished.
 */
#include "credential/store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/random_name.h"

namespace vesk::credential {
namespace {

std::unexpected<ReplaceFileError> failed_at(ReplaceFileError::Step step, base::IoError error) {
  return std::unexpected(ReplaceFileError{step, std::move(error)});
}

base::IoResult<void> write_all(int fd, std::string_view content) {
  // One call may take only part of the buffer, so the loop goes on from `written`: if 3 of 10
  // bytes were taken, the next call offers the other 7. Empty content writes nothing and succeeds.
  size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(base::IoError::last_os_error());
    if (n == 0) return std::unexpected(base::IoError::other("failed to write whole buffer"));
    written += static_cast<size_t>(n);
  }
  return {};
}

// The mode the replacement is to have: the forced one, else that of the existing file, else none
// (the new file keeps the mode it was created with).
std::optional<mode_t> target_mode(const std::filesystem::path& path, std::optional<mode_t> forced_mode) {
  if (forced_mode) return forced_mode;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mode & 07777;
}

}  // namespace

std::expected<void, ReplaceFileError> replace_file_content(const std::filesystem::path& path,
                                                           std::string_view content, mode_t new_file_mode,
                                                           std::optional<mode_t> forced_mode) {
  std::filesystem::path temporary = path;
  temporary += ".new-" + base::unpredictable_name_part();
  // A forced mode applies from creation on, so the temporary file is never more widely open than
  // it, even before fchmod runs.
  const mode_t create_mode = forced_mode.value_or(new_file_mode);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
  if (fd < 0) return failed_at(ReplaceFileError::Step::Open, base::IoError::last_os_error());
  const std::optional<mode_t> mode = target_mode(path, forced_mode);
  base::IoResult<void> written = write_all(fd, content);
  // The creation mask may have cleared bits at open, and fchmod is not subject to it: an existing
  // 0664 file stays 0664 under a mask of 022.
  if (written && mode && ::fchmod(fd, *mode) != 0) written = std::unexpected(base::IoError::last_os_error());
  // The descriptor is closed on failure too, but an earlier error is kept over one from close.
  if (::close(fd) != 0 && written) written = std::unexpected(base::IoError::last_os_error());
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
    written = std::unexpected(base::IoError::last_os_error());
  }
  if (!written) {
    ::unlink(temporary.c_str());
    return failed_at(ReplaceFileError::Step::Write, std::move(written.error()));
  }
  return {};
}

base::IoResult<std::string> read_whole_descriptor(int fd) {
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(base::IoError::last_os_error());
    if (n == 0) return content;
    content.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace vesk::credential

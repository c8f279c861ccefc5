/*
 * Reads and replaces small files with plain POSIX calls, retrying reads and writes that a signal
 * interrupts. A replacement goes through write, optional sync, close and rename in that order, and
 * each step runs only if the ones before it succeeded. The first failure is kept and decides the
 * result.
 */
#include "revision/config/config_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/random_name.h"

namespace vesk::revision {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Reads to the end of `fd`.
std::error_code read_all(int fd, std::string& out) {
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    if (n == 0) return {};
    out.append(buffer, static_cast<size_t>(n));
  }
}

// Writes all of `text`; a write that accepts nothing fails as an incomplete write.
std::error_code write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    if (n == 0) return std::make_error_code(std::errc::io_error);
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

std::expected<std::optional<std::string>, std::error_code> read_config_file_text(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // ENOTDIR counts as absent too: a parent of the path is then a plain file, so nothing can exist
  // below it.
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) return std::optional<std::string>();
  if (fd < 0) return std::unexpected(last_error());
  std::string text;
  // The error is captured inside read_all, before close can change errno.
  const std::error_code failed = read_all(fd, text);
  ::close(fd);
  if (failed) return std::unexpected(failed);
  return std::optional<std::string>(std::move(text));
}

ConfigWriteFailure replace_config_file(const std::filesystem::path& path, std::string_view text, bool sync) {
  std::filesystem::path temporary = path;
  // Appended piece by piece: g++ 12 at -O3 warns of an overflow in the concatenated temporary string.
  temporary += ".";
  temporary += base::unpredictable_name_part();
  temporary += ".~vesktemp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return {ConfigWriteStep::Open, last_error()};
  // An empty error makes the whole value test false, so a complete write leaves `failed` unset
  // although its step says Write.
  ConfigWriteFailure failed{ConfigWriteStep::Write, write_all(fd, text)};
  if (!failed && sync && ::fdatasync(fd) != 0) failed = {ConfigWriteStep::Flush, last_error()};
  // After EINTR Linux has already released the descriptor, so close is neither repeated nor
  // counted as a failure.
  if (::close(fd) != 0 && !failed && errno != EINTR) failed = {ConfigWriteStep::Flush, last_error()};
  if (!failed && ::rename(temporary.c_str(), path.c_str()) != 0) failed = {ConfigWriteStep::Open, last_error()};
  // Reached only once this call has created the file; when O_EXCL finds the name taken, the return
  // above leaves that other file alone.
  if (failed) ::unlink(temporary.c_str());
  return failed;
}

}  // namespace vesk::revision

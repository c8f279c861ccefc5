/*
 * Peeks at the first two bytes of a file to pick between two scans: a file with a UTF-16 mark is
 * read whole, decoded and searched as text, while others are streamed from the start one line at a
 * time and can stop early. The coroutine runs the same blocking check through run_blocking.
 */
#include "revision/text/conflict_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/fs/unique_fd.h"
#include "base/runtime/blocking.h"

#include "base/utf8.h"
#include "revision/text/conflict_markers.h"
#include "revision/text/decode.h"

namespace vesk::revision {
namespace {

constexpr size_t kReadBuffer = 8192;

// One read, retried when interrupted; the byte count or -1 with errno set.
ssize_t read_some(int fd, char* buffer, size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

// `content` carries bytes already taken from the descriptor, so the result is the whole file
// although reading resumes after them.
IoResult<std::string> read_to_end(int fd, std::string content) {
  char buffer[kReadBuffer];
  while (true) {
    ssize_t n = read_some(fd, buffer, sizeof buffer);
    if (n < 0) return std::unexpected(IoError::last_os_error());
    if (n == 0) return content;
    content.append(buffer, static_cast<size_t>(n));
  }
}

// Line by line through a buffer; stops at the first marker line, at the end, or at a line that
// cannot be read or is not UTF-8.
bool scan_lines(int fd) {
  char buffer[kReadBuffer];
  std::string line;
  auto line_has_marker = [&line] { return base::is_valid_utf8(line) && is_conflict_marker_line(line); };
  while (true) {
    ssize_t n = read_some(fd, buffer, sizeof buffer);
    // A last line without a line feed is still tested at end of file; a read error answers false.
    if (n <= 0) return n == 0 && !line.empty() && line_has_marker();
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] != '\n') {
        line.push_back(buffer[i]);
        continue;
      }
      // A line may span several buffers, so UTF-8 is checked on the complete line and not on a
      // character cut in two.
      if (!base::is_valid_utf8(line)) return false;
      if (is_conflict_marker_line(line)) return true;
      line.clear();
    }
  }
}

}  // namespace

IoResult<bool> file_has_conflict_markers_blocking(const std::filesystem::path& path) {
  struct stat metadata;
  if (::stat(path.c_str(), &metadata) != 0) return false;
  base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(IoError::last_os_error());
  char mark[2];
  ssize_t n = read_some(file.get(), mark, sizeof mark);
  if (n == 2 && ((mark[0] == '\xFE' && mark[1] == '\xFF') || (mark[0] == '\xFF' && mark[1] == '\xFE'))) {
    auto content = read_to_end(file.get(), std::string(mark, 2));
    if (!content) return std::unexpected(content.error());
    return has_conflict_marker_line(decode_text_with_bom(*content));
  }
  // The peek consumed up to two bytes; without the rewind a marker on the first line would lose
  // its start.
  if (::lseek(file.get(), 0, SEEK_SET) != 0) return false;
  return scan_lines(file.get());
}

// Capturing by reference works because `path` lives in this coroutine's frame until the await
// ends.
asio::awaitable<IoResult<bool>> file_has_conflict_markers(std::filesystem::path path) {
  co_return co_await base::run_blocking([&path] { return file_has_conflict_markers_blocking(path); });
}

}  // namespace vesk::revision

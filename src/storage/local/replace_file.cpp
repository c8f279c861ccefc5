#include "storage/local/replace_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "storage/local/fault_injection.h"
#include "base/log/log.h"
#include "storage/local/store_log.h"

namespace vesk::storage {
namespace {

class TempFileGuard {
 public:
  explicit TempFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  ~TempFileGuard() {
    if (armed_ && ::unlink(path_.c_str()) != 0 && errno != ENOENT) {
      VESK_LOG_WARN(kImmutableTarget, "Failed to remove temporary file {}: {}", path_.string(), std::strerror(errno));
    }
  }
  void disarm() { armed_ = false; }

 private:
  std::filesystem::path path_;
  bool armed_ = true;
};

std::string_view or_general(std::string_view given, std::string_view general) {
  return given.empty() ? general : given;
}

StoreResult<void> write_pieces(int fd, ByteSpans pieces, std::span<const std::string_view> messages) {
  uint64_t offset = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (int err = write_all(fd, pieces[i].data(), pieces[i].size(), offset)) {
      return std::unexpected(io_store_error(or_general(i < messages.size() ? messages[i] : "", "writing file"), err));
    }
    offset += pieces[i].size();
  }
  return {};
}

}  // namespace

int read_exact(int fd, uint8_t* data, size_t size, uint64_t offset) {
  while (size > 0) {
    ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return 0;
}

int write_all(int fd, const uint8_t* data, size_t size, uint64_t offset) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return 0;
}

int sync_directory(const std::filesystem::path& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

StoreResult<void> replace_file(const std::filesystem::path& path, ByteSpans pieces, bool sync,
                               std::string_view what, const ReplaceStepMessages& messages) {
  std::filesystem::path temp = path;
  temp += ".tmp";
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int err = errno;
    const std::string general = fmt::format("opening {}", temp.string());
    return std::unexpected(io_store_error(or_general(messages.opening, general), err));
  }
  TempFileGuard guard(temp);
  auto written = write_pieces(fd, pieces, messages.pieces);
  if (written && fault_at(what, "written")) written = std::unexpected(io_store_error("writing file", EIO));
  // Even an undurable replacement brings its data to disk before the rename, or a crash could leave
  // an empty file in place of the durable one it replaces.
  const bool replaces = ::access(path.c_str(), F_OK) == 0;
  const std::string_view syncing = or_general(messages.syncing, "syncing file");
  if (written && sync && ::fsync(fd) != 0) written = std::unexpected(io_store_error(syncing, errno));
  if (written && !sync && replaces && ::fdatasync(fd) != 0) written = std::unexpected(io_store_error(syncing, errno));
  if (::close(fd) != 0 && written) written = std::unexpected(io_store_error("closing file", errno));
  if (!written) return written;
  if (fault_at(what, "before_rename")) {
    return std::unexpected(io_store_error(or_general(messages.renaming, "renaming file"), EIO));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    const std::string general = fmt::format("renaming {}", temp.string());
    return std::unexpected(io_store_error(or_general(messages.renaming, general), err));
  }
  guard.disarm();
  fault_at(what, "renamed");
  return {};
}

}  // namespace vesk::storage

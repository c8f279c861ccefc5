/*
 * Opens an output file at a fixed length and, for a mapped one, reserves its blocks and maps them
 * before handing it out. create opens through open_output_file and passes the descriptor to
 * over_descriptor, which owns it from then on. Errors come back as system error codes, and the
 * destructors release whatever is still held.
 */
#include "storage/defragment/mapped_output_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

namespace vesk::storage {
namespace {

std::error_code os_error(int err) { return std::error_code(err, std::system_category()); }

}  // namespace

SharedOutputFile::~SharedOutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<int, std::error_code> open_output_file(const std::string& path, uint64_t length) {
  // A length above the off_t maximum would not survive the cast below.
  if (length > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    return std::unexpected(std::make_error_code(std::errc::file_too_large));
  }
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error(errno));
  if (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    // errno is read before close, which may overwrite it.
    std::error_code failure = os_error(errno);
    ::close(fd);
    return std::unexpected(failure);
  }
  return fd;
}

std::expected<MappedOutputFile, std::error_code> MappedOutputFile::create(const std::string& path, uint64_t length) {
  auto opened = open_output_file(path, length);
  if (!opened) return std::unexpected(opened.error());
  return over_descriptor(*opened, length);
}

std::expected<MappedOutputFile, std::error_code> MappedOutputFile::over_descriptor(int fd, uint64_t length) {
  // mmap refuses a zero length, so an empty file carries a null map, which sync and the destructor
  // skip.
  if (length == 0) return MappedOutputFile(fd, nullptr, 0);
  auto fail = [fd](int err) {
    ::close(fd);
    return std::unexpected(os_error(err));
  };
  // posix_fallocate returns its error instead of setting errno.
  if (int err = ::posix_fallocate(fd, 0, static_cast<off_t>(length)); err != 0) return fail(err);
  void* map = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return fail(errno);
  return MappedOutputFile(fd, static_cast<uint8_t*>(map), length);
}

// The source is left with descriptor -1 and a null map, so its destructor releases nothing.
MappedOutputFile::MappedOutputFile(MappedOutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      map_(std::exchange(other.map_, nullptr)),
      length_(std::exchange(other.length_, 0)) {}

MappedOutputFile::~MappedOutputFile() {
  if (map_ != nullptr) ::munmap(map_, length_);
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::error_code> MappedOutputFile::sync() {
  if (map_ != nullptr && ::msync(map_, length_, MS_SYNC) != 0) return std::unexpected(os_error(errno));
  if (::fsync(fd_) != 0) return std::unexpected(os_error(errno));
  return {};
}

}  // namespace vesk::storage

#include "storage/defragment/mapped_output_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vesk::storage {
namespace {

TracedStorageError os_failure(int err, std::string context) {
  return storage_internal_with_context(std::strerror(err), context);
}

}  // namespace

SharedOutputFile::~SharedOutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

StorageResult<MappedOutputFile> MappedOutputFile::create(const std::string& path, uint64_t length) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_failure(errno, fmt::format("failed to open file: {}", path)));
  auto fail = [&](int err, std::string context) {
    ::close(fd);
    return std::unexpected(os_failure(err, std::move(context)));
  };
  if (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    return fail(errno, fmt::format("failed to set the length of {} to {}", path, length));
  }
  if (length == 0) return MappedOutputFile(fd, nullptr, 0);
  if (int err = ::posix_fallocate(fd, 0, static_cast<off_t>(length)); err != 0) {
    return fail(err, fmt::format("failed to reserve {} bytes for {}", length, path));
  }
  void* map = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return fail(errno, fmt::format("failed to map {}", path));
  return MappedOutputFile(fd, static_cast<uint8_t*>(map), length);
}

MappedOutputFile::MappedOutputFile(MappedOutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), map_(std::exchange(other.map_, nullptr)),
      length_(std::exchange(other.length_, 0)) {}

MappedOutputFile::~MappedOutputFile() {
  if (map_ != nullptr) ::munmap(map_, length_);
  if (fd_ >= 0) ::close(fd_);
}

StorageResult<void> MappedOutputFile::sync() {
  if (map_ != nullptr && ::msync(map_, length_, MS_SYNC) != 0) return std::unexpected(os_failure(errno, "flush map"));
  if (::fsync(fd_) != 0) return std::unexpected(os_failure(errno, "flush file"));
  return {};
}

}  // namespace vesk::storage

#include "storage/write/load_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vesk::storage {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

}  // namespace

std::expected<SharedBytes, std::error_code> load_file(const std::string& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(last_error());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_error());
  size_t size = static_cast<size_t>(info.st_size);
  ByteBuffer buffer(size);
  size_t filled = 0;
  while (filled < size) {
    ssize_t n = ::pread(fd.get(), buffer.data() + filled, size - filled, static_cast<off_t>(filled));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    filled += static_cast<size_t>(n);
  }
  buffer.set_size(size);
  return SharedBytes::freeze(std::move(buffer));
}

Task<std::expected<SharedBytes, std::error_code>> spawn_blocking_path_task(std::string path) {
  auto job = [path = std::move(path)] { return load_file(path); };
  auto loaded = co_await run_blocking(std::move(job));
  if (!loaded) co_return std::unexpected(std::make_error_code(std::errc::operation_canceled));
  co_return std::move(*loaded);
}

}  // namespace vesk::storage

#include "revision/repository/instance_id.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <span>

namespace vesk::revision {
namespace {

constexpr std::string_view kIncompleteRead = "failed to fill whole buffer";

void fill_random(std::span<uint8_t> out) {
  size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n <= 0) continue;  // interrupted: the system's source blocks only until it is seeded
    filled += static_cast<size_t>(n);
  }
}

uint64_t unix_millis() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return millis < 0 ? 0 : static_cast<uint64_t>(millis);
}

}  // namespace

std::filesystem::path instance_id_file_path(const std::filesystem::path& repository_dir) {
  return repository_dir / kInstanceIdFileName;
}

IoResult<base::Id16> read_id_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  base::Id16 id;
  size_t filled = 0;
  IoResult<base::Id16> result = id;
  while (filled < id.bytes.size()) {
    const ssize_t n = ::read(fd, id.bytes.data() + filled, id.bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = std::unexpected(IoError::last_os_error());
      break;
    }
    if (n == 0) {
      result = std::unexpected(IoError{std::make_error_code(std::errc::io_error), std::string(kIncompleteRead)});
      break;
    }
    filled += static_cast<size_t>(n);
  }
  ::close(fd);
  if (result) result = id;
  return result;
}

asio::awaitable<StepResult<IoResult<void>>> write_instance_id_file(std::filesystem::path path, base::Id16 id) {
  co_return co_await write_small_file(std::move(path), id);
}

base::Id16 new_instance_id() {
  base::Id16 id;
  fill_random(id.bytes);
  const uint64_t millis = unix_millis();
  for (int i = 0; i < 6; ++i) id.bytes[i] = static_cast<uint8_t>(millis >> (40 - 8 * i));
  id.bytes[6] = static_cast<uint8_t>(0x70 | (id.bytes[6] & 0x0F));
  id.bytes[8] = static_cast<uint8_t>(0x80 | (id.bytes[8] & 0x3F));
  return id;
}

}  // namespace vesk::revision

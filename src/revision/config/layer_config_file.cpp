#include "revision/config/layer_config_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <system_error>

#include "base/random_name.h"
#include "base/runtime/blocking.h"
#include "base/utf8.h"
#include "error_set/messages/context.h"
#include "revision/config/config_toml_reader.h"
#include "revision/config/config_toml_writer.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {
namespace {

namespace msg = error_set::msg::layer;
using error_set::LayerError;

error_set::Traced<LayerError> failure(error_set::SharedError source, std::string_view context,
                                      std::source_location loc = std::source_location::current()) {
  return error_set::trace_error_with_message<LayerError>(std::move(source), context, loc);
}

error_set::SharedError os_error(int number) {
  return error_set::make_shared_error<error_set::IoError>(std::error_code(number, std::system_category()));
}

// Reads to the end of `fd`; false with errno set on a read failure.
bool read_all(int fd, std::string& out) {
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<size_t>(n));
  }
}

// Writes all of `text`; a write that accepts nothing fails as an incomplete write.
std::error_code write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {errno, std::system_category()};
    if (n == 0) return std::make_error_code(std::errc::io_error);
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

std::filesystem::path layer_config_path_blocking(const std::filesystem::path& root) {
  return root / (uses_default_repository_dir(root) ? ".vesk" : ".zub") / "layer.toml";
}

asio::awaitable<std::filesystem::path> layer_config_path(std::filesystem::path root) {
  co_return co_await base::run_blocking([&root] { return layer_config_path_blocking(root); });
}

Result<LayerConfig, LayerError> load_layer_config_blocking(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Only a file that is not there means no layers: reading an unreadable file as none would let the
  // next save drop every layer it holds.
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) return LayerConfig{};
  if (fd < 0) return std::unexpected(failure(os_error(errno), msg::kFailedToLoadConfiguration));
  std::string text;
  const bool read = read_all(fd, text);
  const int read_errno = errno;
  ::close(fd);
  if (!read) return std::unexpected(failure(os_error(read_errno), msg::kFailedToLoadConfiguration));
  if (!base::is_valid_utf8(text)) {
    return std::unexpected(failure(error_set::new_string_error("the file is not valid UTF-8"),
                                   msg::kFailedToLoadConfiguration));
  }
  auto config = read_layer_config_toml(text);
  if (!config) {
    return std::unexpected(failure(error_set::make_shared_error<ConfigTomlError>(std::move(config.error())),
                                   msg::kFailedToLoadConfiguration));
  }
  return std::move(*config);
}

Result<void, LayerError> save_layer_config_blocking(const std::filesystem::path& path, const LayerConfig& config) {
  auto text = write_layer_config_toml(config);
  if (!text) {
    return std::unexpected(failure(error_set::make_shared_error<ConfigTomlError>(std::move(text.error())),
                                   msg::kFailedToSaveConfiguration));
  }
  std::filesystem::path temporary = path;
  temporary += "." + base::unpredictable_name_part() + ".~vesktemp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(failure(os_error(errno), msg::kFailedToSaveConfiguration));
  std::error_code failed = write_all(fd, *text);
  if (!failed && ::fdatasync(fd) != 0) failed = {errno, std::system_category()};
  if (::close(fd) != 0 && !failed && errno != EINTR) failed = {errno, std::system_category()};
  if (!failed && ::rename(temporary.c_str(), path.c_str()) != 0) failed = {errno, std::system_category()};
  if (failed) {
    ::unlink(temporary.c_str());
    return std::unexpected(failure(error_set::make_shared_error<error_set::IoError>(failed),
                                   msg::kFailedToSaveConfiguration));
  }
  return {};
}

asio::awaitable<Result<LayerConfig, LayerError>> load_layer_config(std::filesystem::path path) {
  try {
    co_return co_await base::run_blocking([&path] { return load_layer_config_blocking(path); });
  } catch (const std::exception& thrown) {
    co_return std::unexpected(failure(error_set::new_string_error(thrown.what()), msg::kFailedToLoadConfiguration));
  }
}

asio::awaitable<Result<void, LayerError>> save_layer_config(std::filesystem::path path, LayerConfig config) {
  try {
    co_return co_await base::run_blocking([&path, &config] { return save_layer_config_blocking(path, config); });
  } catch (const std::exception& thrown) {
    co_return std::unexpected(failure(error_set::new_string_error(thrown.what()), msg::kFailedToSaveConfiguration));
  }
}

}  // namespace vesk::revision

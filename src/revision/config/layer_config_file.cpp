#include "revision/config/layer_config_file.h"

#include <exception>
#include <string>
#include <system_error>

#include "base/runtime/blocking.h"
#include "base/utf8.h"
#include "error_set/messages/context.h"
#include "revision/config/config_file.h"
#include "revision/config/config_toml_reader.h"
#include "revision/config/config_toml_writer.h"
#include "revision/config/layer_target.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {
namespace {

namespace msg = error_set::msg::layer;
using error_set::LayerError;

error_set::Traced<LayerError> failure(error_set::SharedError source, std::string_view context,
                                      std::source_location loc = std::source_location::current()) {
  return error_set::trace_error_with_message<LayerError>(std::move(source), context, loc);
}

error_set::SharedError os_error(std::error_code code) {
  return error_set::make_shared_error<error_set::IoError>(code);
}

}  // namespace

std::filesystem::path layer_config_path_blocking(const std::filesystem::path& root) {
  return root / (uses_default_repository_dir(root) ? ".vesk" : ".zub") / "layer.toml";
}

asio::awaitable<std::filesystem::path> layer_config_path(std::filesystem::path root) {
  co_return co_await base::run_blocking([&root] { return layer_config_path_blocking(root); });
}

Result<LayerConfig, LayerError> load_layer_config_blocking(const std::filesystem::path& path) {
  // Only a file that is not there means no layers: reading an unreadable file as none would let the
  // next save drop every layer it holds.
  auto text = read_config_file_text(path);
  if (!text) return std::unexpected(failure(os_error(text.error()), msg::kFailedToLoadConfiguration));
  if (!*text) return LayerConfig{};
  if (!base::is_valid_utf8(**text)) {
    return std::unexpected(failure(error_set::new_string_error("the file is not valid UTF-8"),
                                   msg::kFailedToLoadConfiguration));
  }
  auto config = read_layer_config_toml(**text);
  if (!config) {
    return std::unexpected(failure(error_set::make_shared_error<ConfigTomlError>(std::move(config.error())),
                                   msg::kFailedToLoadConfiguration));
  }
  // A file naming the root, the repository directory or a path that leaves the tree is refused
  // before any layer operation acts on it.
  for (const Layer& layer : config->layers) {
    auto checked = check_layer_target(layer.target_path);
    if (!checked) return std::unexpected(error_set::add_context(std::move(checked.error()), msg::kFailedToLoadConfiguration));
  }
  return std::move(*config);
}

Result<void, LayerError> save_layer_config_blocking(const std::filesystem::path& path, const LayerConfig& config) {
  auto text = write_layer_config_toml(config);
  if (!text) {
    return std::unexpected(failure(error_set::make_shared_error<ConfigTomlError>(std::move(text.error())),
                                   msg::kFailedToSaveConfiguration));
  }
  if (const ConfigWriteFailure failed = replace_config_file(path, *text)) {
    return std::unexpected(failure(os_error(failed.error), msg::kFailedToSaveConfiguration));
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

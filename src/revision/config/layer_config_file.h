// The repository's `layer.toml`: where it lies and how it is read and written whole. The file is
// not locked; a read-modify-write is the caller's to serialise. It is replaced whole through a
// temporary file beside it, so a failed or interrupted save leaves the old file as it was. The
// asynchronous forms run their file-system calls on the runtime's blocking pool.
#pragma once

#include <asio/awaitable.hpp>

#include <filesystem>

#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/config/layer_config.h"

namespace vesk::revision {

// root/".zub"/"layer.toml" when root holds a ".zub" directory, else root/".vesk"/"layer.toml".
std::filesystem::path layer_config_path_blocking(const std::filesystem::path& root);
asio::awaitable<std::filesystem::path> layer_config_path(std::filesystem::path root);

// A missing file reads as no layers. A file that exists but cannot be opened or read, text that is
// not UTF-8 or not a valid layer file fails with the context "Failed to load configuration".
Result<LayerConfig, error_set::LayerError> load_layer_config_blocking(const std::filesystem::path& path);
asio::awaitable<Result<LayerConfig, error_set::LayerError>> load_layer_config(std::filesystem::path path);

// Writes the whole configuration to a new file beside `path` (mode 0666 less the umask), syncs it
// and renames it over `path`; the directory must exist. Whatever fails, the old file is left as it
// was and the temporary file is removed. Failures carry "Failed to save configuration".
Result<void, error_set::LayerError> save_layer_config_blocking(const std::filesystem::path& path,
                                                              const LayerConfig& config);
asio::awaitable<Result<void, error_set::LayerError>> save_layer_config(std::filesystem::path path,
                                                                       LayerConfig config);

}  // namespace vesk::revision

// The repository's own `config.toml` in its repository directory: read whole into a
// `RepositoryConfig`, and saved whole. A file that is missing, unreadable or not UTF-8 reads as a
// record with nothing set; a text that is not a valid configuration fails. Saving replaces the file
// through a temporary file beside it, so a failed save leaves the old file. The asynchronous forms
// run their file-system calls on the runtime's blocking pool.
#pragma once

#include <asio/awaitable.hpp>

#include <filesystem>

#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/config/config_records.h"

namespace vesk::revision {

using ConfigResult = Result<RepositoryConfig, error_set::InternalOnlyError>;

// The configuration file of the working tree at `root`: `config.toml` in ".zub" when the root holds
// a directory of that name, else in ".vesk".
std::filesystem::path repository_config_path(const std::filesystem::path& root);

// The record of the file at `path`; the reader's message, with one frame, when the text is invalid.
ConfigResult read_repository_config_file(const std::filesystem::path& path);
// The configuration of the working tree at `root`.
ConfigResult load_repository_config_blocking(const std::filesystem::path& root);
asio::awaitable<ConfigResult> load_repository_config(std::filesystem::path root);

// Writes `config` to `path` (synced, unless `sync` is false: see replace_config_file); every failure
// carries "Failed to save config file".
Result<void, error_set::InternalOnlyError> save_repository_config_blocking(const std::filesystem::path& path,
                                                                          const RepositoryConfig& config,
                                                                          bool sync = true);
asio::awaitable<Result<void, error_set::InternalOnlyError>> save_repository_config(std::filesystem::path path,
                                                                                   RepositoryConfig config,
                                                                                   bool sync = true);

}  // namespace vesk::revision

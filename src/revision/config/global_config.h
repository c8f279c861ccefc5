// The user's global configuration: the file "config.toml" in a per-user directory shared by every
// repository and process of the user, which says where each remote's shared store lives and whether
// new repositories use one. Readers take no lock; a change is a load under the file's lock ("config.toml.lock"
// beside it), a change of the record and a save that releases the lock. Nothing is cached: every read
// goes to the file. The same lenient reading and whole-file writing serve a shared store's
// "shared_store.toml". The directory functions block; the asynchronous ones run their file-system
// calls on the runtime's blocking pool.
#pragma once

#include <asio/awaitable.hpp>

#include <filesystem>
#include <string_view>

#include "base/fs/lock_file.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/config/config_records.h"

namespace vesk::revision {

template <class T>
using GlobalConfigResult = Result<T, error_set::InternalOnlyError>;

// The environment variable that moves the global directories: "<value>/config" and "<value>/data".
inline constexpr const char* kGlobalPathVariable = "VESK_GLOBAL_PATH";

// The global configuration together with the lock of its file: whoever holds it may rewrite the file;
// dropping it releases the lock without writing.
struct LockedGlobalConfig {
  GlobalConfig config;
  base::LockFileGuard lock;
};

// "<VESK_GLOBAL_PATH>/config" (or "/data") when the variable is set and valid UTF-8 (an empty value
// gives relative paths), else the user's configuration (or data) directory; created with its parents
// when missing. Fails with "project directory not found" or "creating global config dir <dir>".
GlobalConfigResult<std::filesystem::path> global_config_directory();
GlobalConfigResult<std::filesystem::path> global_data_directory();
// "config.toml" in the global configuration directory.
GlobalConfigResult<std::filesystem::path> global_config_file_path();

// The record held by the file at `path` (`GlobalConfig` or `SharedStoreConfig`). A file that cannot be
// opened or read, or whose text is not UTF-8, gives the record's defaults; a text that is not a valid
// configuration fails with "failed to parse config", the reader's complaint as its cause.
template <class Record>
asio::awaitable<GlobalConfigResult<Record>> read_config_file(std::filesystem::path path);
// Writes the whole record to `path` (current key names only) through a new file renamed over the old
// one, so that a reader without the lock sees the old text or the new one and a failed save keeps the
// old file. Fails with "formatting config as TOML" or "writing config file".
template <class Record>
asio::awaitable<GlobalConfigResult<void>> write_config_file(std::filesystem::path path, Record record);

extern template asio::awaitable<GlobalConfigResult<GlobalConfig>> read_config_file<GlobalConfig>(std::filesystem::path);
extern template asio::awaitable<GlobalConfigResult<SharedStoreConfig>> read_config_file<SharedStoreConfig>(
    std::filesystem::path);
extern template asio::awaitable<GlobalConfigResult<void>> write_config_file<GlobalConfig>(std::filesystem::path,
                                                                                      GlobalConfig);
extern template asio::awaitable<GlobalConfigResult<void>> write_config_file<SharedStoreConfig>(std::filesystem::path,
                                                                                           SharedStoreConfig);

// The global configuration as the file holds it (keys as written), without taking the lock. For
// readers only; a failure carries "Loading global config".
asio::awaitable<GlobalConfigResult<GlobalConfig>> read_global_config();

// Takes the file's lock (waiting for as long as another holder keeps it) and reads the configuration,
// with every key of `default_shared_stores` in the form `strip_url_scheme` gives; of two keys with the
// same form the smaller one survives. Fails, holding no lock, with "Failed acquiring lock <reason>",
// "Failed to acquire file lock" or the read's failure under "Loading global config".
asio::awaitable<GlobalConfigResult<LockedGlobalConfig>> load_global_config();

// Makes `path` the shared store of `remote_url`, replacing an earlier entry of the same remote. Fails
// with "bad path", leaving `config` unchanged, when the path is not UTF-8.
GlobalConfigResult<void> set_default_shared_store(GlobalConfig& config, std::string_view remote_url,
                                                  const std::filesystem::path& path);

// Writes the configuration and releases the lock, whatever the outcome; a failed write carries
// "saving global config".
asio::awaitable<GlobalConfigResult<void>> save_global_config(LockedGlobalConfig locked);

}  // namespace vesk::revision

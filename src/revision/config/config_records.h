// The settings records of the repository's `config.toml`, a shared store's `shared_store.toml` and
// the user's global `config.toml`. Every field is optional unless stated: an absent value means the
// setting is not configured and its consumer applies its own default. Plain values.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "storage/store_config.h"

namespace vesk::revision {

// The limits of a local store are one record wherever they appear: the store's own `StoreConfig`.
// Its delays are configured in whole seconds.
using storage::StoreConfig;

// Which shared store a repository uses.
struct SharedStoreToUseConfig {
  std::optional<bool> use_shared_store;
  std::optional<std::string> shared_store_path;
  friend bool operator==(const SharedStoreToUseConfig&, const SharedStoreToUseConfig&) = default;
};

// How working-tree files are written.
struct FileConfig {
  std::optional<bool> direct_write{};
  std::optional<bool> direct_io{};
  std::optional<bool> flush_write{};
  friend bool operator==(const FileConfig&, const FileConfig&) = default;
};

// The whole of a repository's `config.toml`.
struct RepositoryConfig {
  std::optional<std::string> remote_url{};
  std::optional<std::string> identity{};
  std::optional<SharedStoreToUseConfig> shared_store_to_use{};
  std::optional<StoreConfig> store{};
  std::optional<FileConfig> file{};
  friend bool operator==(const RepositoryConfig&, const RepositoryConfig&) = default;
};

// The whole of a shared store's `shared_store.toml`.
struct SharedStoreConfig {
  std::optional<std::string> remote_url{};
  std::optional<StoreConfig> store_config{};
  friend bool operator==(const SharedStoreConfig&, const SharedStoreConfig&) = default;
};

// One entry of the default shared stores: where the store of one remote lives. Required.
struct DefaultSharedStoreConfigValue {
  std::string path_to_store;
  friend bool operator==(const DefaultSharedStoreConfigValue&, const DefaultSharedStoreConfigValue&) = default;
};

// The whole of the user's global `config.toml`. The entries are keyed by remote and ordered by
// the bytes of the key; no entries is an empty map, never absent.
struct GlobalConfig {
  std::map<std::string, DefaultSharedStoreConfigValue> default_shared_stores;
  std::optional<bool> use_shared_store_automatically{};
  friend bool operator==(const GlobalConfig&, const GlobalConfig&) = default;
};

}  // namespace vesk::revision

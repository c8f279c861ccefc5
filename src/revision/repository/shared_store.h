// A shared store: a content store on this machine that the repositories of one remote use in common
// instead of each keeping its own. Its content directory holds the local content and mutable stores
// and the configuration "shared_store.toml" (older stores: "global.toml", moved to the current name on
// first load, under the lock "shared_store.toml.lock" beside it). Creation writes the configuration
// last, so an interrupted creation leaves a directory that is not yet a shared store. File-system work
// runs on the runtime's blocking pool.
#pragma once

#include <asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "revision/config/config_records.h"
#include "revision/repository/shared_store_paths.h"

namespace vesk::storage {
class LocalImmutableStore;
class LocalMutableStore;
}  // namespace vesk::storage

namespace vesk::revision {

inline constexpr std::string_view kSharedStoreConfigFile = "shared_store.toml";
inline constexpr std::string_view kLegacySharedStoreConfigFile = "global.toml";

// The stores of a shared store, open and with their maintenance running.
struct SharedStoreStores {
  std::shared_ptr<storage::LocalImmutableStore> immutable_store;
  std::shared_ptr<storage::LocalMutableStore> mutable_store;
};

// The configuration a new shared store of `remote_url` starts with: 2,000,000 records and 10 GiB, with
// eviction after 30 s and compaction after 50 s.
SharedStoreConfig new_shared_store_config(std::string remote_url);

// The configuration in `content_directory`. A legacy "global.toml" alone is moved to
// "shared_store.toml" (and removed) first; when both exist only the current file counts. Fails with
// `SharedStoreNotFound` for the directory when it holds neither.
asio::awaitable<SharedStoreResult<SharedStoreConfig>> load_shared_store_config(std::filesystem::path content_directory);

// Opens the stores in `content_directory` (created when missing), starts their maintenance, tells the
// caller (event 188, the directory as text) and writes the configuration.
asio::awaitable<SharedStoreResult<SharedStoreStores>> create_shared_store(std::string remote_url,
                                                                          std::filesystem::path content_directory);

// The root a new shared store of `remote_url` gets: `parent` (normalised, made absolute against the
// current directory) joined with the remote's directory name, or, for an empty `parent`, the
// remote's default root (failure "failed to make default shared store path"). A remote whose name
// is empty, "." or ".." would name `parent` itself or a directory above it and is refused.
asio::awaitable<SharedStoreResult<std::filesystem::path>> new_shared_store_root(std::string remote_url,
                                                                                std::string parent);

// Makes an empty shared store of `remote_url` in root/"shared_store" and returns that directory. An
// entry already there (a directory, a file or a link) is removed with everything below it when
// `replace` is set ("removing shared store at <dir>"), else refused ("Found existing shared store at
// <dir>"). The new stores are shut down and flushed once made: the store is left on disk, not open.
// Two processes creating the same store at once are not kept apart.
asio::awaitable<SharedStoreResult<std::filesystem::path>> initialize_shared_store(std::string remote_url,
                                                                                  std::filesystem::path root,
                                                                                  bool replace);

// The content directory of the shared store the repository configured by `config` uses, or none when
// it uses none (`use_shared_store` not true). The store must exist and serve the repository's remote.
asio::awaitable<SharedStoreResult<std::optional<std::filesystem::path>>> open_repository_shared_store(
    RepositoryConfig config);

}  // namespace vesk::revision

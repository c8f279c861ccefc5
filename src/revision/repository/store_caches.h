// Process-wide caches of open stores keyed by path, so that opening a repository whose stores are
// already open in the process is cheap. The two weak caches do not keep a store open: once every
// holder has dropped it, a lookup finds nothing. The in-memory store pairs are held strongly for the
// life of the process. All functions are thread-safe; each locks one shard for one lookup or insert.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "storage/immutable_store.h"
#include "storage/local/mutable_store.h"
#include "storage/mutable_store.h"

namespace vesk::revision {

// Weak entries for the stores at `path`.
void cache_mutable_store(std::string_view path, const std::shared_ptr<storage::LocalMutableStore>& store);
std::shared_ptr<storage::LocalMutableStore> cached_mutable_store(std::string_view path);
void cache_immutable_store(std::string_view path, const std::shared_ptr<storage::ImmutableStore>& store);
std::shared_ptr<storage::ImmutableStore> cached_immutable_store(std::string_view path);

using StorePair = std::pair<std::shared_ptr<storage::ImmutableStore>, std::shared_ptr<storage::MutableStore>>;

// Strong entries for the in-memory stores of the repository directory `path`; replaced entries are
// released. A lookup finds both halves or nothing.
void cache_repository_stores(std::string_view path, std::shared_ptr<storage::ImmutableStore> immutable_store,
                             std::shared_ptr<storage::MutableStore> mutable_store);
std::optional<StorePair> cached_repository_stores(std::string_view path);

}  // namespace vesk::revision

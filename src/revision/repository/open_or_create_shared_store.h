// The shared store a new repository is set up with: the one its configuration names (its
// `shared_store_path`, else the default for its remote), created there first when it does not exist
// yet, and then recorded as the remote's default shared store in the user's global configuration.
// Creation writes the store's directory and "shared_store.toml" only; the repository opens the
// store's content and key-value stores afterwards, as every later open does.
#pragma once

#include <filesystem>

#include <asio/awaitable.hpp>

#include "revision/config/config_records.h"
#include "revision/repository/shared_store_paths.h"

namespace vesk::revision {

// The content directory of the shared store that `config` asks for (`use_shared_store` true), made
// when missing. The store must serve the configuration's `remote_url`.
asio::awaitable<SharedStoreResult<std::filesystem::path>> open_or_create_shared_store(RepositoryConfig config);

}  // namespace vesk::revision

// Where a remote's shared store lies. A store has a root directory of its own (chosen by the user, or
// named after its remote under the global data directory) and, inside it, its content directory
// "shared_store" (older stores: "global_store"). A repository's `shared_store_path` is a parent under
// which the per-remote root is named, while a default entry of the global configuration names the root
// itself. The functions without an asynchronous result block on the file system.
#pragma once

#include <asio/awaitable.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/config/config_records.h"

namespace vesk::revision {

template <class T>
using SharedStoreResult = Result<T, error_set::SharedStoreError>;

inline constexpr std::string_view kSharedStoreDirectory = "shared_store";
inline constexpr std::string_view kLegacySharedStoreDirectory = "global_store";

// The remote's name in file-name form: `strip_url_scheme`, then each of " * / : < > ? \ |, each
// control character and U+007F replaced by "_" ("vesks://host:4000/team/" gives "host_4000_team").
std::string shared_store_directory_name(std::string_view remote_url);

// `shared_store_directory_name` of the remote under the global data directory; when that does not exist
// but the name older clients gave (the URL with only its trailing "/" removed, scheme kept, same
// replacements) does, the older one. Fails with the data directory's error, or when the remote gives
// no usable name ("", "." or "..").
SharedStoreResult<std::filesystem::path> default_shared_store_path(std::string_view remote_url);

// The root configured for the remote in `default_shared_stores` (its path normalised and made absolute
// against the current directory; failure "bad path"), else `default_shared_store_path`.
SharedStoreResult<std::filesystem::path> shared_store_path_for_url(
    const std::map<std::string, DefaultSharedStoreConfigValue>& default_shared_stores, std::string_view remote_url);

// The root of a repository's shared store: below `shared_store_path`, made absolute, when the
// repository gives one, else as the global configuration (read without its lock) says. Fails with "no
// remote url" without a remote.
asio::awaitable<SharedStoreResult<std::filesystem::path>> resolve_shared_store_path(
    std::optional<std::string> shared_store_path, std::optional<std::string> remote_url);

// root/"shared_store" when it exists, else root/"global_store" when that exists; otherwise
// `SharedStoreNotFound` for root/"shared_store".
SharedStoreResult<std::filesystem::path> shared_store_directory_path(const std::filesystem::path& root);

}  // namespace vesk::revision

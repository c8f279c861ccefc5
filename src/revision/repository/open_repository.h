// Opening the repository of a working tree for one operation: the exclusive access of this process
// (and, through the lock file, of this machine), the repository's identity files and configuration,
// the identity the server is spoken to as, the background connection, the two stores (shared with
// every other open context of the repository), the ignore rules, the working copy's instance id and
// the move of old on-disk anchors into the key-value store. Runs inside the running call's task
// context, whose switches it reads; outside a call it fails with "ExecutionContext not set on
// VESK_CONTEXT". Safe from any number of tasks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include <asio/awaitable.hpp>

#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/repository/repository_context.h"
#include "revision/repository/write_token.h"

namespace vesk::revision {

// How an operation uses the repository it opens.
enum class RepositoryAccess : uint8_t {
  // Reads only the configuration: no lock, fresh in-memory stores, the instance file must exist.
  NoDiskAccess = 0,
  // Locks the repository and opens its stores without background maintenance; writes nothing back.
  Read = 1,
  // As `Read`, with store maintenance and a learned identity saved to the configuration.
  Write = 2,
};

// Called with the repository's key-value store as soon as its stores are open, ahead of the rest of
// the opening: a call starts there the preload of the store's modification-time records, which can
// run beside the opening, and returns that preload's signal (none when it started none), which the
// opened context carries. It must not block.
using StoresOpenedHook = std::function<std::shared_ptr<MtimesLoaded>(const MutableStoreHandle&)>;

// The context of the repository of the working tree `root` ("Repository not found" without a
// readable 16-byte id file); `write_token` is the token the operation holds when it writes, which
// the context keeps and which lets the open register the instance and migrate old anchors.
// `default_directory` says whether the repository directory is `.vesk` (else `.zub`) when the
// caller has just looked; without it the open looks itself. `stores_opened`, when given, runs once
// the stores are open, and the context keeps the signal it returns (`mtimes_preload`).
asio::awaitable<Result<RepositoryRef, error_set::CallError>> open_repository(
    std::optional<WriteToken> write_token, std::filesystem::path root, RepositoryAccess access,
    std::optional<bool> default_directory = std::nullopt, StoresOpenedHook stores_opened = {});

}  // namespace vesk::revision

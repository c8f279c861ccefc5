// The bodies of the repository create and clone operations and what they share: the choice of shared
// store for a new repository, and the server connection through which creation registers it. The
// body runs inside its call's execution context and yields the call's final result; it opens no
// existing repository and takes no write token of its own (creation takes it).
#pragma once

#include <optional>
#include <string_view>

#include <asio/awaitable.hpp>

#include "api/frame/call_frame.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/config/config_records.h"
#include "revision/repository/create_repository.h"
#include "vesk/vesk.h"

namespace vesk::api {

asio::awaitable<CallOutcome> repository_create(OperationCall& call, const VeskRepositoryCreateArgs& args);
asio::awaitable<CallOutcome> repository_clone(OperationCall& call, const VeskRepositoryCloneArgs& args);

// The shared store a new repository uses: none unless `use_shared_store` is set or the global
// configuration asks for automatic use; then the one at `path` (normalised, made absolute against the
// current directory), or the engine's choice when `path` is empty.
Result<std::optional<revision::SharedStoreToUseConfig>, error_set::InternalOnlyError> resolve_shared_store_choice(
    const revision::GlobalConfig& global, bool use_shared_store, std::string_view path);

// A connection to the server at `target` through the transport's connection cache, for no particular
// repository, with the repository catalogue behind it.
asio::awaitable<storage::TransportResult<revision::RepositoryServerRef>> open_repository_server(
    revision::ConnectionTarget target);

}  // namespace vesk::api

// The bodies of the repository operations that look after a repository's stores and its working
// copies: the content-address query, the state dump, the maintenance pass, and the listing, pruning
// and re-registration of instances. Each runs inside its call's execution context, opens the call's
// repository through the shared repository step and yields the call's final result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "api/frame/call_frame.h"
#include "base/types/typed_bytes.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/repository/repository_context.h"
#include "vesk/vesk.h"

namespace vesk::api {

asio::awaitable<CallOutcome> repository_store_immutable_query(OperationCall& call,
                                                              const VeskRepositoryStoreImmutableQueryArgs& args);
asio::awaitable<CallOutcome> repository_dump(OperationCall& call, const VeskRepositoryDumpArgs& args);
asio::awaitable<CallOutcome> repository_gc(OperationCall& call, const VeskRepositoryGcArgs& args);

asio::awaitable<CallOutcome> repository_instance_list(OperationCall& call, const VeskRepositoryInstanceListArgs& args);
asio::awaitable<CallOutcome> repository_instance_prune(OperationCall& call,
                                                       const VeskRepositoryInstancePruneArgs& args);
asio::awaitable<CallOutcome> repository_update_path(OperationCall& call, const VeskRepositoryUpdatePathArgs& args);

// The revision a dump names: a full signature, a signature prefix on the working copy's branch, or
// "branch@LATEST", "branch@HEAD" or "branch@<number>" (an empty branch: the working copy's), each
// optionally followed by "~" and a number of first-parent steps ("~" alone: one). Heads and numbers
// are looked up from the branch's local head, else the head its lookup reports. Anything that does
// not lead to a revision fails as `RevisionNotFound` naming the whole text.
asio::awaitable<Result<base::Address, error_set::StateError>> resolve_dump_revision(revision::RepositoryRef repository,
                                                                                   std::string specifier,
                                                                                   std::optional<uint64_t> search_limit);

}  // namespace vesk::api

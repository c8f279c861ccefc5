// Which branches a repository knows and what is known of one: the name mappings of its key-value
// store, the server's branch list sent to the caller as events, and the metadata a branch's info
// reports (the local record's or the server's, whichever is newer). Read-only; nothing is locked.
#pragma once

#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "error_set/sets.h"
#include "revision/branch/branch_errors.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_resolution.h"
#include "revision/repository/repository_context.h"
#include "storage/mutable_store.h"

namespace vesk::revision {

// The name mappings of the repository (bytes 0 to 15 of each value are a branch id), in store order.
asio::awaitable<BranchResult<std::vector<storage::MutableListItem>>> list_local_branches(RepositoryRef repository);

// The branches the server lists for the connection's repository, in its order.
asio::awaitable<BranchResult<std::vector<BranchSummary>>> list_remote_branches(RemoteConnectionRef connection,
                                                                               base::Id16 repository_id);

// Sends the server's list as events: begin, one entry per branch, end (source remote). Without
// `strict`, an unreachable server or a failed listing sends nothing and is no error.
asio::awaitable<BranchResult<void>> collect_remote_branch_list(RepositoryRef repository, bool strict);

// One entry event of a listing; its texts and stack belong to the library until the caller has seen it.
void send_branch_list_entry(uint32_t source, const BranchSummary& branch, bool current, bool archived);

// What a branch's info reports: the record it was resolved to, the server's record when one was
// fetched beside a local one, and the metadata blob of the newer of the two.
struct BranchInfo {
  ResolvedBranch branch;
  std::optional<ResolvedBranch> server;
  MetadataBlob metadata;
  bool from_server = false;  // the metadata is the server's
};

template <class T>
using BranchInfoResult = Result<T, error_set::BranchInfoError>;

// A branch that cannot be resolved is `NotFound`; the local record is compared with the server's
// unless the call is local only, the newer "created" winning (the local one on a tie).
asio::awaitable<BranchInfoResult<BranchInfo>> branch_info(RepositoryRef repository, std::string argument,
                                                          BranchLookupLocation location = running_call_location());

}  // namespace vesk::revision

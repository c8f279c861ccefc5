// Turning a caller's branch argument (a name, or an id in 32 hex digits) into a `ResolvedBranch`,
// from the repository's own values where it can and from the server's record where it must, and
// the branch-record steps the branch operations share: bringing the metadata address in line with
// the server, the local deleted-test and the summary of a metadata blob. No lock of its own; the
// writes (through the name resolution and the metadata sync) need the context's write token and are
// refused without it.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/branch/branch_errors.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/remote_branch.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

// Where a call lets branch lookups go: only to the server, only to the local stores, or both.
struct BranchLookupLocation {
  bool local_only = false;
  bool remote_only = false;  // wins over `local_only`
};

// The location options of the running call; neither outside a call.
BranchLookupLocation running_call_location();

// The branch `argument` names. Remote only: the server's record, every failure to reach the server
// being `BranchNotFound` with the argument. Local only: the local values (a name through its
// mapping). Otherwise the local values where the id or name is known, else the server; an id that
// neither knows gives the empty record for that id.
asio::awaitable<BranchResult<ResolvedBranch>> resolve_branch(RepositoryRef repository, std::string argument,
                                                             BranchLookupLocation location = running_call_location());

// The metadata blob of `branch`; when the local one is missing or unreadable and the server has a
// record, the server's address is recorded locally first. The local failure is returned whenever the
// server cannot help.
asio::awaitable<BranchResult<MetadataBlob>> sync_branch_metadata(RepositoryRef repository, base::Id16 branch);

// A name the caller gave and the id it was mapped to.
using GivenBranchName = std::optional<std::pair<std::string, base::Id16>>;

// Whether the branch's own name (read from the blob at `metadata`) no longer leads to `branch`: its
// mapping was removed or points elsewhere. False when the blob or its name cannot be read.
asio::awaitable<bool> branch_deleted_locally(RepositoryRef repository, base::Address metadata, GivenBranchName given,
                                             base::Id16 branch);

// The summary of `blob` for `branch`, with the branch's head as `latest`; fails only when the head
// cannot be loaded.
asio::awaitable<BranchResult<BranchSummary>> walk_branch_metadata(RepositoryRef repository, MetadataBlob blob,
                                                                  base::Id16 branch);

}  // namespace vesk::revision

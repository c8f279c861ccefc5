// What the server knows of one branch, asked by id through the repository connection's revision
// service: the whole record, or only the check that the branch exists with its head there. Nothing
// here retries. Safe from any task; the connection is shared.
#pragma once

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/branch/branch_errors.h"
#include "revision/repository/remote_connection.h"

namespace vesk::revision {

// A branch as an operation found it: from the repository's own values (`local`) or the server's
// record (or the empty record when neither knows it).
struct ResolvedBranch {
  bool local = false;
  bool deleted = false;  // the server's flag; for a local record, whether its name no longer leads to it
  base::Id16 id;
  base::Address latest;    // head revision; all zero when none is known
  base::Address metadata;  // address of the metadata blob; all zero when none is known
  friend bool operator==(const ResolvedBranch&, const ResolvedBranch&) = default;
};

// The server's record of `branch` with `local` false and `id` the requested one. A branch the server
// does not know is `BranchNotFound` with the id in hex; other failures of the lookup keep their kind
// with "Failed to get information from remote".
asio::awaitable<BranchResult<ResolvedBranch>> fetch_remote_branch(RemoteConnectionRef connection,
                                                                  base::Id16 repository_id, base::Id16 branch);

// The branch's head on the server. Any failure of the lookup is `BranchNotFound` with the id in hex;
// only a failure to reach the revision service keeps its kind.
asio::awaitable<BranchResult<base::Address>> ensure_remote_branch_exists(RemoteConnectionRef connection,
                                                                         base::Id16 repository_id,
                                                                         base::Id16 branch);

}  // namespace vesk::revision

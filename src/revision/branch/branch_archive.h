// Archiving a branch takes its name out of use: the local part refuses the current, a protected and
// the default branch and removes the name-to-id mapping; the server part deletes the branch on the
// revision service. The branch itself (id, metadata record, head, history) stays in the stores, so
// creating a branch with the same id brings it back. Safe from any task; the local part needs the
// context's write token.
#pragma once

#include <cstdint>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/branch/branch_errors.h"
#include "revision/repository/remote_connection.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

// The event type sent once the local records are removed: data is the branch's name as a `VeskCString`.
inline constexpr uint32_t kBranchArchivedEvent = 13;

// Refuses, in this order, the current branch (`DeleteCurrent`, id in hex), a branch without
// metadata (`BranchNotFound`, id in hex), a protected branch (`DeleteProtected`), the repository's
// default branch and a branch without parent (`DeleteDefault`) and a name that leads elsewhere
// (`BranchNotFound`, the name); then removes the name's mapping and sends event 13. The refusals
// name the branch by its metadata name, or by its id in hex when that is missing or empty.
asio::awaitable<BranchResult<void>> remove_branch_records(RepositoryRef repository, base::Id16 branch);

// Deletes the branch on the server; the record the service returns is not used.
asio::awaitable<BranchResult<void>> delete_remote_branch(RemoteConnectionRef connection, base::Id16 repository_id,
                                                         base::Id16 branch);

}  // namespace vesk::revision

// Revision sync: brings the working copy of an open repository to another revision of its branch
// (the caller's, else the branch's local or remote latest), writes it into the working tree while
// the target's content is fetched in the background, and records it as the current revision and,
// for a target from the server, as the branch's latest. Events 176 (target chosen) and 179 (working
// copy arrived) frame the run. The caller holds the repository's write token for the whole call.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/change/realize_checks.h"
#include "revision/repository/repository_context.h"
#include "revision/sync/sync_options.h"

namespace vesk::revision {

inline constexpr uint32_t kSyncBeginEvent = 176;
inline constexpr uint32_t kSyncEndEvent = 179;

// A sync that fails after the working tree was written leaves the anchors at the old revision.
asio::awaitable<RealizeResult<void>> sync_revision(RepositoryRef repository, SyncOptions options);

}  // namespace vesk::revision

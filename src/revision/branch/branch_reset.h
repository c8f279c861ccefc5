// Moving a branch's head to a revision of that branch (one committed on it, or the revision it was
// branched from). Resetting the working copy's branch also brings the working tree and the current
// anchor to that revision; another branch only gets its head moved. Refused while changes are
// staged. Local only: the server learns of it at the next push. Runs under the write token.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/history/revision_spec.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

// The event type sent at the end of a successful reset.
inline constexpr uint32_t kBranchResetEvent = 76;

// `branch` empty: the working copy's branch. Sends event 76, also when the head already is there.
asio::awaitable<Result<void, error_set::BranchResetError>> reset_branch(RepositoryRef repository, std::string branch,
                                                                        std::string revision, RevisionLookup lookup);

}  // namespace vesk::revision

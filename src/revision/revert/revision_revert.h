// Reverting one revision: the changes that lead from the reverted revision back to its parent are
// merged into the current revision as a pending revert. The dirty-tracking carry is collected first
// (refusing a staged state with anything staged), a pending merge, cherry-pick or revert refuses the
// revert, then the revert's three-way difference is applied to the working tree and the staged
// state, which records the carry once the working tree lets the revert through, "reverted-from" and
// the revert flag, and the paths left in conflict are reported. A refused revert writes nothing.
// Committing the result is the caller's choice. Runs under the repository's write token.
#pragma once

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/merge/merge_result.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

inline constexpr std::string_view kRevisionRevertTarget = "vesk_revision::revision::revert";

struct PreparedRevert {
  StateRef staged;
  base::Address staged_address;
  bool conflicts = false;
};

// `reverted` is the resolved revision to take back. Sends the begin (55) and applied (56) events
// and, with conflicts, one revert conflict event (61) per path still in conflict.
asio::awaitable<MergeResult<PreparedRevert>> start_revision_revert(RepositoryRef repository,
                                                                   base::Address reverted);

}  // namespace vesk::revision

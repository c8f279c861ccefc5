// Moving the working copy's staged state onto a new current revision after a sync or a switch: the
// staged anchor is cleared and the paths the old staged state held dirty (staged or not) are marked
// dirty again on the new revision. A staged anchor that already names `new_state`, or none, leaves
// everything as it is. Runs under the repository's write token, after the current anchor names the
// new revision.
#pragma once

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/change/realize_checks.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

// Which dirty paths still tell a change once the working tree has been brought to the new revision:
// all of them (the tree was left alone, or local changes were kept in place); all but the deletions
// of entries the new revision holds otherwise (of another kind, or a file of other bytes or another
// executable bit), which the sync wrote whole where nothing stood in its way; or, after a reset of
// the whole tree, only those the new revision holds nothing at (the untracked entries a reset
// keeps): everywhere else the reset wrote its content.
enum class CarriedMarks { All, ExceptRewritten, UntrackedOnly };

asio::awaitable<RealizeResult<void>> rebase_staged_state(RepositoryRef repository, base::Address new_state,
                                                         CarriedMarks carried);

}  // namespace vesk::revision

// Which revision of a source branch a merge takes: its local latest, its remote latest, or, when
// the two differ, the one whose history holds the other (the side that is ahead). Reads the
// branch records and the server; changes nothing. Safe from any task of a call.
#pragma once

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/merge/merge_result.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

// With neither latest: "Unable to load latest revision" when the branch has a metadata record,
// else "Branch not found". Histories that cannot place the two latests fail with the search's
// error and the context "locating divergent source revision". The call's `offline` switch keeps
// the server out of it.
asio::awaitable<MergeResult<base::Address>> choose_merge_source(RepositoryRef repository, base::Id16 source_branch,
                                                                base::Id16 current_branch);

}  // namespace vesk::revision

// Merging a branch into one linked repository only, the one mounted by the link at a path: the
// branch is merged inside that repository (which keeps its merge staged), the host stages the link
// moved to that merge and records it as merged, conflicts are written into the working tree below
// the link, and a clean merge is committed unless asked not to. A link that cannot be reached, or
// whose content does not differ between the two points, is passed over with a skip event and
// nothing staged. A path through another link of the host, to a link inside a linked repository,
// is refused before anything is merged. Runs under the repository's write token.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/merge/merge_result.h"
#include "revision/merge/merge_start.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

struct LinkPathMergeRequest {
  std::string link;  // the link's path: relative to the working tree, or an absolute path inside it
  std::string message;
  bool no_commit = false;
  base::Id16 source_branch;
  base::Id16 current_branch;
  bool dry_run = false;  // only merges inside the linked repository; stages nothing in the host
};

// `staged` is the host's staged state, none when nothing is staged.
asio::awaitable<MergeResult<PreparedMerge>> merge_link_at_path(RepositoryRef repository, StateRef current,
                                                               std::optional<StateRef> staged,
                                                               LinkPathMergeRequest request);

}  // namespace vesk::revision

// Writing a change list into the working tree: what stands in the way of the changes is looked for
// before anything is written (a refusal leaves the tree as it was), the deleted paths are removed
// first (deepest first), then the obstacles that may go, the parents of what is added are staged,
// and everything else goes through the producer and consumer tasks of the pipeline; with a staged
// state every realized change is staged into it too, and with the operation's link map a change
// inside a linked repository is staged in the state that map shares for it (the operation stores
// those states before its own staged state).
// Progress reaches the caller as events 177 and 178. The pass awaits every task it starts.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/realize/realize_pipeline.h"

namespace vesk::revision {

// `staged` may be null: nothing is staged. With `stage_only` the working tree is left alone and
// the deletions are only counted (and staged). Without `links` a change to stage inside a linked
// repository fails the pass; with a staged state, a move from one repository into another is
// refused before anything is written.
asio::awaitable<RealizeResult<void>> realize_changes(RepositoryRef repository,
                                                     std::shared_ptr<const FilesystemProvider> provider,
                                                     NodeChangeList changes, StateRef staged,
                                                     RealizeProgressRef progress, RealizeOptions options,
                                                     LinkParentMapRef links = nullptr);

}  // namespace vesk::revision

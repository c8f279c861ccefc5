// Branch switch: the working copy moves to another branch, at a revision of it the caller names or
// else at the newer of the branch's local and remote latest revisions when their histories agree.
// The working tree is brought there by a revision sync (unless `bare`), then the branch head, the
// anchors and the staged state follow, and last the layers (unless `bare`): each layer repository
// gets the branch when it lacks it, and the layer's files follow. Events 77 (target chosen) and 78 (done). Runs under the
// repository's write token; nothing but a missing parent branch is written before the sync.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/history/revision_spec.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

inline constexpr uint32_t kBranchSwitchBeginEvent = 77;
inline constexpr uint32_t kBranchSwitchEndEvent = 78;

struct BranchSwitchRequest {
  std::string branch;                   // a name or an id text
  std::optional<std::string> revision;  // none: a latest revision of the branch
  bool local_only = false;              // the server is not asked for the branch's latest
  bool reset = false;                   // no staged-state refusal; handed on to the sync
  bool bare = false;                    // the working tree is left alone
  bool force = false;                   // as `reset`, and the staged state is dropped at the end
  bool dry_run = false;                 // handed on to the sync
  RevisionLookup lookup;                // for the requested revision
};

asio::awaitable<Result<void, error_set::CallError>> switch_branch(RepositoryRef repository,
                                                                  BranchSwitchRequest request);

}  // namespace vesk::revision

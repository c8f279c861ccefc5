// Following a new branch into the repositories the working copy mounts as links: every linked
// repository whose link allows it (in the start revision, or added by the staged state) gets a branch
// of the same id, created on its server from the revision the start revision pins (the staged pin
// for a link only the staged state has), and the links that follow a branch are moved onto the new
// ones. When a link of the start revision moved, the start revision with only its links moved
// becomes a new revision of the new branch, child of the start revision. Staged changes stay staged:
// the staged state gets the same moves and the new head as its parent, and is stored; naming it
// (or, when nothing is staged, the new head) in the staged anchor is left to the caller, so that a
// later step of the creation that fails leaves the anchors as they were. One task per linked
// repository; needs their servers. Writes need the context's write token.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/branch/branch_errors.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

struct LinkedBranchRequest {
  std::string name;
  std::string category;
  base::Id16 id;                // the new branch's
  base::Id16 current_branch;    // the working copy's branch: the parent of links that follow none
  base::Address start;          // the revision the new branch starts at
  StateRef state;               // the start revision's state, whose links move
  std::optional<StateRef> staged;  // the working copy's staged state, when it differs from the start
};

struct LinkedBranchHeads {
  base::Address head;                   // `start` when none of its links moved, else the new revision
  // What the staged anchor is to name once the branch is made, when that changed: the staged state
  // stored on top of `head`, or `head` itself when nothing is staged.
  std::optional<base::Address> staged;
};

// A linked repository that cannot be reached or refuses the branch fails the whole walk (the first
// failure of the tasks, all of them awaited) before anything is stored; branches already made on
// linked servers stay.
asio::awaitable<BranchResult<LinkedBranchHeads>> create_linked_branches(RepositoryRef repository,
                                                                        LinkedBranchRequest request);

}  // namespace vesk::revision

// Following a new branch into the repositories the working state mounts as links: every linked
// repository whose link allows it gets a branch of the same id (created on its server, from the
// revision the link pins), the links that follow a branch are moved onto the new ones, and when any
// link moved, the moved state becomes a new revision of the new branch, child of the start revision
// and stored as the repository's staged anchor. One task per linked repository; needs their
// servers. Writes need the context's write token.
#pragma once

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
  StateRef state;               // the working state (the staged one when there is one) whose links move
};

// The revision the new branch starts at: `start` when no link moved, else the new revision. A linked
// repository that cannot be reached or refuses the branch fails the whole walk (the first failure of
// the tasks, all of them awaited); branches already made on linked servers stay.
asio::awaitable<BranchResult<base::Address>> create_linked_branches(RepositoryRef repository,
                                                                    LinkedBranchRequest request);

}  // namespace vesk::revision

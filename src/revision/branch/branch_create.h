// Bringing a branch into a repository's local records: a new one (its parent checked first, then
// its metadata, name mapping and head written, in that order) or, when its id already has metadata,
// the old one restored under the given name. Creation is local; the server learns of the branch at
// its first push. Safe from any task; writes need the context's write token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/branch/branch_errors.h"
#include "revision/branch/branch_metadata.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

struct NewBranch {
  std::string name;
  base::Id16 id;
  std::vector<BranchStackEntry> stack;  // the nearest parent first; empty for a root branch
  std::string category;
  std::string creator;
  uint64_t created = 0;  // milliseconds since the Unix epoch
};

struct BranchCreateOptions {
  bool validate_only = false;    // check the parent and report the branch, write nothing
  bool create_in_links = false;  // also give the branch to the repositories the branch point links
};

struct CreatedBranch {
  base::Id16 id;
  // The head written for a new branch: its branch point, or the revision recording the links moved
  // onto it. All zero for a restored branch, whose head stays as it was.
  base::Address head;
  // What the working copy's staged anchor is to name when the move recorded a revision: the staged
  // state stored again on top of it (the staged changes stay staged on the new head), or the new
  // head itself when nothing is staged. Creation writes no anchor; the caller does, once every step
  // of the creation succeeded.
  std::optional<base::Address> staged;
};

// Returns the branch id and the head it wrote. Refuses an invalid name ("Invalid name"), a name
// that maps to a branch with metadata (`BranchAlreadyExists`) and a parent that breaks the parent
// rules ("Invalid parent"). A new branch with a non-zero branch point sends event 11; a restored
// one sends nothing. With `create_in_links`, a new branch with a branch point is first created in
// the linked repositories; when that moved links, the branch's head is the revision recording the
// move (reported as a changed latest), while its stack still names the branch point, and staged
// changes are carried onto that head (`CreatedBranch::staged`). A failure there leaves no local
// record of the branch.
asio::awaitable<BranchResult<CreatedBranch>> create_branch(RepositoryRef repository, NewBranch branch,
                                                           BranchCreateOptions options);

}  // namespace vesk::revision

// Merging the current branch into another branch without switching to it: a catching-up merge,
// allowed only when the target's head on the server is already in the current branch's history.
// The new target revision is the target head's tree with the current revision's differences applied
// (or, in the link form, with one link's pin carried over), committed with the target head as its
// parent and the current revision as its merge parent, and published to the server. Nothing in the
// working tree, the staged state or the anchors changes. The caller holds the write token.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "revision/merge/merge_result.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

struct MergeIntoRequest {
  RepositoryRef repository;
  base::Id16 target_branch;
  std::string message;
  std::optional<std::string> link;  // the link form: only this link's pin is merged
  bool ignore_links = false;        // whole-branch form: leave out changes inside linked repositories
};

asio::awaitable<MergeResult<void>> merge_into_branch(MergeIntoRequest request);

// What the commit and push of a merge into needs from the merge itself.
struct MergeIntoCommit {
  RepositoryRef repository;
  base::Id16 target_branch;
  base::Address target_head;  // T
  StateRef current;           // C
  StateRef target_state;      // the state of T
  StateRef merged;            // N, built from the state of T
  std::string message;
  base::Id16 rehash_branch;
  bool link_form = false;
};

// Commits N as a revision of the target branch, uploads the fragments the server lacks and moves the
// target branch to it; event 39 reports the revision. Without a connection the revision stays local.
asio::awaitable<MergeResult<void>> commit_and_push_merge_into(MergeIntoCommit commit);

}  // namespace vesk::revision

// The steps the path-taking lock operations share before they talk to the lock service: the working
// copy's anchors and the state that paths are looked up in (the staged one when there is one), the
// working-tree root, the filter test, the lookup of a path in that state, and the frame without
// message that a failure passed on unchanged gets. Safe from any task of a call.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "error_set/convert.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_errors.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

// The call's switches the lock operations obey: `force` skips the filter test (and lets release
// drop locks of files that are gone), `dry_run` reports the paths and leaves the server alone.
struct LockCallFlags {
  bool force = false;
  bool dry_run = false;
};

// The current anchor and the address of the state paths are looked up in.
struct LockAnchors {
  Anchor current;
  base::Address working;
};

// The current anchor (its failure is passed on) and the staged address when one is stored; a staged
// anchor that cannot be read counts as none.
asio::awaitable<AccessResult<LockAnchors>> load_lock_anchors(RepositoryRef repository);

// The branch the locks are for: the one `branch` names (a name or id), or the current anchor's when
// it is empty.
asio::awaitable<BranchResult<base::Id16>> lock_branch_id(RepositoryRef repository, std::string branch,
                                                         const Anchor& current);

// Whether the state holds `text`: false when the lookup ends at no node (id 0 or 0xFFFFFFFF); the
// lookup's failure otherwise.
asio::awaitable<StateResult<bool>> state_holds_path(StateRef state, StateRepository& states, std::string_view text);

// True when the repository's filters (both, the path taken as a directory) exclude `path`; the test
// then has reported it to the caller as event 102. False for a repository without filters.
bool lock_path_filtered(const RepositoryContext& repository, const RepoPath& path);

// `error` in the set `S`, by kind, with one more frame without message at the caller's position.
template <class S, class E>
error_set::Traced<S> with_plain_frame(error_set::Traced<E>&& error,
                                      std::source_location loc = std::source_location::current()) {
  error_set::Traced<S> converted = error_set::convert_into<S>(std::move(error));
  converted.trace.push(error_set::TraceFrame::at(loc));
  return converted;
}

// The working-tree root as text; a repository without one fails as `InvalidArguments` carrying the
// text of that failure.
template <class S>
Result<std::string, S> lock_working_root(const RepositoryContext& repository,
                                         std::source_location loc = std::source_location::current()) {
  auto root = working_tree_path(repository);
  if (root) return root->string();
  std::string reason;
  error_set::write_display(reason, root.error());
  return std::unexpected(error_set::new_traced<S>(error_set::InvalidArguments{std::move(reason)}, loc));
}

}  // namespace vesk::revision

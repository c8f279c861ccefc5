// Bringing the dirty marks of one repository path up to date in the staged state: a changed file
// becomes a dirty modify, a new entry a dirty-add node (missing parent directories created and
// marked), a vanished entry a dirty delete with everything below it, and a dirty add whose file is
// gone again is taken out of the state. A directory on disk is walked entry by entry, and the
// children of its node that vanished from disk are marked too. Changes stay in memory; the caller
// stores the state. Paths that lead into a linked repository are left alone, and so is a directory
// entry that leads back to a directory the walk is inside of (a symbolic link to an ancestor).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <asio/awaitable.hpp>

#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"
#include "revision/util/walk_ancestry.h"

namespace vesk::revision {

template <class T>
using DirtyResult = Result<T, error_set::FileDirtyError>;

// What one dirty marking call did, counted by node.
struct DirtyCounters {
  std::atomic<uint64_t> modified{0};
  std::atomic<uint64_t> added{0};
  std::atomic<uint64_t> deleted{0};
};

// The states and switches one marking call works with; `current` and `staged` may be one object.
struct DirtyMarking {
  RepositoryRef context;
  StateRef current;
  StateRef staged;
  std::shared_ptr<DirtyCounters> counters;
  bool force = false;  // the filters are not asked
  WalkAncestry ancestry{};  // the directories on disk the marking walk is inside of
  // Whether a directory the current revision holds is walked, marking every file in it. Paths taken
  // from a state's own marks name each changed node by itself: a walk there would mark files modified
  // that the call in between (a commit, a revert) left equal to the revision.
  bool walks_tracked_directories = true;
};

asio::awaitable<DirtyResult<void>> mark_paths_dirty(DirtyMarking marking, RepoPath path);

}  // namespace vesk::revision

// Putting the merge marks of paths back while a merge is pending: the branch difference between the
// merged revision and the current one is taken below each path, and every node it changes is marked
// in the staged state as merged or, when the working tree still shows a conflict there, as
// conflicted. The operation stages the caller's paths one after another, each in a task of its own,
// and stores the staged state once every path succeeded. The caller holds the write token.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/stage/stage_target.h"

namespace vesk::revision {

// Marks the merge changes below `path` in `staged`, whose merge parent is `merge_parent`, and counts
// every marked node in `counters`. The staged state is changed in memory only.
asio::awaitable<StageResult<void>> stage_merge_path(RepositoryRef repository, StateRef staged, StateRef merge_parent,
                                                    RepoPath path, std::shared_ptr<StageCounters> counters);

// Whether the working tree shows a conflict for `file`: a side copy ("~mine", "~theirs", "~base"
// appended) that is a regular file, or else a conflict marker line in the file itself.
asio::awaitable<bool> working_tree_shows_conflict(std::filesystem::path file);

// The stage-merge operation over the caller's file-system paths. Events: 103 (paths given), 130 (a
// path outside the working tree), 104 (every 500 ms while a path is staged), 106 (state stored).
// "Not in a pending merge" without a pending merge; nothing is stored unless every path succeeded.
asio::awaitable<StageResult<void>> stage_merge_paths(RepositoryRef repository, std::vector<std::string> paths);

}  // namespace vesk::revision

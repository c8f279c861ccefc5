// The file stage operation: the caller's paths become repository paths, the dirty nodes recorded
// below them (or, with `scan`, the paths themselves) are staged concurrently, one task per path,
// and the staged state is stored and made the working copy's staged state. Progress reaches the
// caller as events: 103 (paths given), 130 (a path outside the working tree), 104 (every 500 ms),
// 105 (counts when every path is staged) and 106 (the staged state stored). Nothing is stored
// unless every path was staged; the caller holds the repository's write token.
#pragma once

#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/stage/stage_target.h"
#include "vesk/events.h"

namespace vesk::revision {

// Stages `paths` (file-system paths, absolute or relative to the current directory); `force` skips
// the filters and stages again what is staged. The address of the staged state afterwards.
asio::awaitable<StageResult<base::Address>> stage_paths(RepositoryRef repository, std::vector<std::string> paths,
                                                        StageOptions options, bool force);

// The repository path of one caller path below the working-tree root; none (reported as event 130)
// when it lies outside, none without a report when the context has no working tree.
std::optional<RepoPath> resolve_stage_input_path(const RepositoryContext& context, std::string_view input);

// Directories modified, added, deleted, moved; files the same; their sum.
VeskFileStageProgressEventData stage_counters_snapshot(const StageCounters& counters);

// The dirty paths to stage below `path` in `state`: the path itself with `scan`, for a file, or for a
// path the state lacks; else every dirty file and dirty added or deleted directory found below it.
asio::awaitable<StageResult<std::vector<RepoPath>>> collect_dirty_paths_for_staging(StageTarget target, RepoPath path,
                                                                                   bool scan, bool force);

// The directories that two or more of `paths` lie in (the root excepted), parents first.
std::vector<std::string> shared_stage_directories(const std::vector<RepoPath>& paths);

}  // namespace vesk::revision

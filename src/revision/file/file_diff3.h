// The three-way form of the file diff: what merging the target into the source would do. The
// branch difference over the two revisions' common base gives the changes that merge cleanly and
// the paths both sides changed; each affected file is reported as the diff from its source version
// to the merged version, or, when the three versions do not merge, as the text with conflict
// markers. Reads only; runs in the calling task while the branch difference streams.
#pragma once

#include <vector>

#include <asio/awaitable.hpp>

#include "revision/file/file_diff_event.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

// An empty `paths` reports every change; a null `target` takes the working tree as the target side
// with the current revision in the branch difference.
asio::awaitable<FileInfoResult> diff3_paths(std::vector<RepoPath> paths, DiffTextOptions options,
                                            RepositoryRef repository, StateRef source, StateRef target);

}  // namespace vesk::revision

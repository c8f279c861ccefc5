// The two sizes the file information adds up under a path: the bytes in the working tree (the
// repository directory at the root left out) and the bytes of a revision's files; both leave out
// what the repository's filters exclude, reporting each excluded path once. Each directory entry or
// child node is counted by a task of its own.
#pragma once

#include <cstdint>

#include <asio/awaitable.hpp>

#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/node/node.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"
#include "revision/util/walk_ancestry.h"

namespace vesk::revision {

using SizeResult64 = Result<uint64_t, error_set::FileInfoError>;

// Unreadable entries count 0, and so does a directory that `above` (the directories the count came
// through) already holds: a symbolic link back to one of them is passed over with a warning.
asio::awaitable<SizeResult64> compute_local_size(RepositoryRef repository, RepoPath path, WalkAncestry above = {});

// `node` is the record of node `id` at `path`; an invalid child or hierarchy fails.
asio::awaitable<SizeResult64> compute_filtered_size(RepositoryRef repository, StateRef state, RepoPath path, Node node,
                                                    NodeId id);

}  // namespace vesk::revision

// Writing one directory of a revision state, and everything below it, into a working-tree
// directory: child directories are made and walked by tasks of their own (while the pass has at
// most 10,000 of them; beyond that in the task that found them), files are written by file tasks
// bounded by the pass's semaphore, and link nodes continue with the linked repository's pinned
// state written into the link's directory, which must not exist yet. Paths the repository's view
// excludes, and paths in a repository directory, are neither made nor written; a dry run makes and
// writes nothing. The first failure stops the walk, which returns only once every task it started
// has ended. Used by a clone's fill and by the operations that add a link or a layer to a working
// tree.
#pragma once

#include <optional>

#include <asio/awaitable.hpp>

#include "base/runtime/spawn.h"
#include "revision/clone/clone_file.h"
#include "revision/node/node_flags.h"
#include "revision/state/state.h"

namespace vesk::revision {

struct CloneTreeRequest {
  RepositoryRef repository;  // the repository whose state is written
  StateRef state;
  NodeId directory = 0;      // the directory node to write
  RepoPath state_path;       // its path in the state, as the view sees it
  RepoPath target;           // the working-tree directory that receives its children
  ClonePassRef pass;
  CloneFileSettings settings;
};

asio::awaitable<CloneResult<void>> clone_linked_repository_tree(CloneTreeRequest request);

// The linked repository of a link node met by a clone, and its pinned state.
struct ResolvedCloneLink {
  RepositoryRef repository;
  StateRef state;
};

// Reaches the repository that the link node at `path` names and loads its pinned state. None when
// there is no usable connection to it (a warning names it) or its storage turns the session away:
// the clone has no access to it and leaves the link out.
asio::awaitable<CloneResult<std::optional<ResolvedCloneLink>>> resolve_clone_link(RepositoryRef source, Node link,
                                                                                 RepoPath path);

// The internal error of a task of a tree clone that ended abnormally or was cancelled.
error_set::Traced<error_set::CloneError> clone_task_failed(const base::JoinError& error);

// True when the repository's view leaves `path` out; the filter reports the match to the call.
bool excluded_by_view(const RepositoryContext& repository, const RepoPath& path, bool directory);

}  // namespace vesk::revision

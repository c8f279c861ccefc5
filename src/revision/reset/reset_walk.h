// The tree side of a reset: `reset_node` puts one node of the target state back (clearing its dirty
// marks and those of ancestors left without dirty children in the state being corrected, queueing a
// file for the file tasks, or walking a directory or a linked repository), and `reset_walk` does so
// for every child of a directory (directory children as tasks while fewer than 10,000 are in flight)
// and, when purging, removes the working-tree entries the directory does not have.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "revision/reset/reset_progress.h"

namespace vesk::revision {

// What a node reset and a walk share; the sender is cloned into every child.
struct ResetScope {
  RepositoryRef repository;
  StateRef target;  // the state the nodes are read from
  StateRef staged;  // the state to correct; its nodes have the ids of `target`'s
  ResetProgressRef progress;
  FileResetSender files;
  bool purge = false;
  bool no_descend = false;
};

// `name` is the node's name as found (see `FileResetJob`); `node` its record in `scope.target`.
asio::awaitable<FileResetResult<void>> reset_node(std::string name, ResetScope scope, RepoPath path, Node node,
                                                  NodeId id);

// `path` is empty for the repository root.
asio::awaitable<FileResetResult<void>> reset_walk(ResetScope scope, RepoPath path, Node node, NodeId id);

}  // namespace vesk::revision

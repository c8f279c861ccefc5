// The state diff walk: compares a node of an older state (the from side) with a node of a newer one
// (the to side) and sends one change per difference below them into a sink. Directories are
// compared level by level: both child lists are sorted by case-folded name hash and merged; equal
// entries are compared (content address, mode, and the staged, merge and dirty marks of the to
// node), one-sided entries become additions, deletions or moves of their whole subtree. Each changed
// subdirectory pair is walked by a task of its own; link nodes are followed into the linked
// repository's state. Reads states only.
#pragma once

#include <cstdint>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/change/node_change.h"
#include "revision/diff/diff_sink.h"
#include "revision/state/state_error.h"

namespace vesk::revision {

// Diffs the two sides below `path`. When the selected filters of the to side's repository exclude
// `path` (taken as a directory) nothing is sent. With a list sink the changes of each descended
// subdirectory follow the changes of its parent directory, subdirectories in the order their tasks
// finished; with a channel sink they interleave. The first error ends the walk: a node that cannot
// be read while listing, a linked state that cannot be opened ("Link error"), a task that did not
// complete ("Task failure"), or the sink's refusal.
asio::awaitable<StateResult<void>> diff_state_nodes(NodeChangeState from, NodeChangeState to, RepoPath path,
                                                    DiffSink& sink, uint16_t filter_selection);

// As `diff_state_nodes` for a path that names more than one node of the to side's directory: the
// from side's node (`from`, none when it has none there) and each of `to`, such as a node staged
// for deletion and one made in its place. They are compared as the walk of their directory compares
// its children of one name: each from node with its own node, the others on their own.
asio::awaitable<StateResult<void>> diff_state_namesakes(NodeChangeState from, std::vector<NodeChangeState> to,
                                                        RepoPath path, DiffSink& sink, uint16_t filter_selection);

}  // namespace vesk::revision

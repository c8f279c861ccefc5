// Reports of whole nodes that appeared, vanished or moved: one change for the node and, for an
// addition or a deletion, one for every node below it that the filters let through, in pre-order
// (a node before its children, children in chain order). Used by the working-tree scan and the
// state diff once they know a subtree changed as one. Runs in the calling task; writes no state.
#pragma once

#include <cstdint>
#include <optional>

#include <asio/awaitable.hpp>

#include "revision/change/node_change.h"
#include "revision/diff/diff_sink.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

// How the nodes of the from and the to side are read: the state views of their repositories.
struct ChangeSideReaders {
  StateRepositoryRef from;
  StateRepositoryRef to;
};

// The readers of the two sides' repositories (one shared reader when both are the same context).
ChangeSideReaders change_side_readers(const NodeChangeState& from, const NodeChangeState& to);

// Sends the change of the node the sides name (its flags from the to node, else the from node),
// then, for `Add` of a directory the to side's subtree and for `Delete` of a directory the from
// side's, each child as a change of the same action against a side without a node. Nothing is sent
// for the root itself (both sides node 0). A filtered child is skipped with everything below it
// (and reported as filtered). Errors of reads, of listing children and of the sink end the report.
asio::awaitable<StateResult<void>> report_subtree_changes(std::optional<RepoPath> from_path,
                                                          NodeChangeState from, NodeChangeState to,
                                                          RepoPath path, DiffSink& sink,
                                                          uint16_t filter_selection, NodeChangeAction action);
// The same through readers the caller holds already.
asio::awaitable<StateResult<void>> report_subtree_changes(const ChangeSideReaders& readers,
                                                          std::optional<RepoPath> from_path,
                                                          NodeChangeState from, NodeChangeState to,
                                                          RepoPath path, DiffSink& sink,
                                                          uint16_t filter_selection, NodeChangeAction action);

// Sends one Delete for `node` of `state` (from side the node, to side without a node) and nothing
// for what lies below it.
asio::awaitable<StateResult<void>> emit_node_deleted(DiffSink& sink, RepositoryRef repository, StateRef state,
                                                     NodeId node, RepoPath path);

}  // namespace vesk::revision

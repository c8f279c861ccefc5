// What lies directly below a node, and the path of a node: child lists follow link nodes into the
// linked repository's state and hand back the state and repository in which the listed ids are
// valid. Every walk is bounded: a looping child chain, parent chain or chain of links is refused
// with `InvalidNodeHierarchy`. Nothing here changes a state.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/node/node.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

// How many links one walk may cross before it is taken for a cycle of links.
inline constexpr uint32_t kMaxLinkDepth = 64;

struct NodeChildren {
  std::vector<NodeId> ids;
  StateRef state;
  StateRepositoryRef repository;
};

struct NodeEntry {
  uint64_t name_hash = 0;
  NodeId id = 0;
  friend bool operator==(const NodeEntry&, const NodeEntry&) = default;
};

// Sorts `entries` by ascending name hash, as the walks pair the children of two sides: entries of
// one hash (names that differ in letter case) keep the order they came in; the id takes no part.
void sort_entries_by_name_hash(std::vector<NodeEntry>& entries);

struct NodeEntries {
  std::vector<NodeEntry> entries;
  StateRef state;
  StateRepositoryRef repository;
};

asio::awaitable<StateResult<NodeChildren>> load_node_state(StateRef state,
                                                           StateRepository& repository, NodeId node);
asio::awaitable<StateResult<NodeEntries>> list_node_entries(StateRef state,
                                                            StateRepository& repository, NodeId node,
                                                            bool include_staged_deletes,
                                                            bool follow_links);
// Names joined by '/' from the top-most ancestor below the root; empty for the root.
asio::awaitable<StateResult<std::string>> node_path_in_state(StateRef state,
                                                             StateRepository& repository, NodeId node);

// The state a link node mounts, in the repository it names.
asio::awaitable<StateResult<std::pair<StateRef, StateRepositoryRef>>> open_linked_state(
    StateRepository& repository, const Node& link);

// The most parent steps a walk may take in `state` before it is taken for a cycle.
uint64_t parent_walk_limit(const State& state);

// The error of a walk from `node` that went on past `parent_walk_limit`, met at `at`: the state's
// hierarchy loops.
error_set::Traced<error_set::StateError> walk_limit_error(NodeId node, NodeId at);

}  // namespace vesk::revision

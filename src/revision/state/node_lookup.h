// Resolving repository paths to nodes of a state: one component at a time through the child
// chains, matching the case-folded name hash only, and continuing inside a linked repository's
// state where a path passes through a link node. Nothing here changes a state.
#pragma once

#include <cstdint>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/node/node.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

struct NodeLink {
  NodeId node = 0;
  base::Id16 repository_id;
  base::Address state_address;
  friend bool operator==(const NodeLink&, const NodeLink&) = default;
};

// The first child of `directory`, in chain order, whose name hash is `name_hash`.
asio::awaitable<StateResult<NodeId>> find_child_node(StateRef state, StateRepository& repository,
                                                     uint64_t name_hash, NodeId directory);
asio::awaitable<StateResult<NodeLink>> find_node_link(StateRef state, StateRepository& repository,
                                                      std::string_view path);
asio::awaitable<StateResult<NodeLink>> find_node_link_recursive(StateRef state,
                                                                StateRepository& repository,
                                                                std::string_view path, NodeId start);
// The nearest proper ancestor of `path` that is a link node mounting repository `linked`.
asio::awaitable<StateResult<NodeId>> find_enclosing_link_node(StateRef state,
                                                              StateRepository& repository,
                                                              std::string_view path,
                                                              base::Id16 linked);

}  // namespace vesk::revision

// Cursors over the child chain of a directory node in stored order: the plain one yields each
// child's id and record, the named one also its name and skips, with a warning, a child whose name
// cannot be read. Both check on every step that the child names the directory as its parent and
// that the chain does not loop (`InvalidNodeHierarchy` otherwise). Neither crosses into a linked
// repository: list a link's contents in the linked state. One cursor belongs to one task; it holds
// at most one node block between steps and no lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "revision/node/child_walk_check.h"
#include "revision/node/node.h"
#include "revision/node/node_block.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

struct StateChild {
  NodeId id = kNoNode;
  Node node;
};

// `name` stays valid until the next step of the cursor that yielded it.
struct NamedStateChild {
  NodeId id = kNoNode;
  Node node;
  std::string_view name;
};

namespace detail {

// What both cursors share: the next child, the state and repository, the cached block, the check.
class ChildChainCursor {
 protected:
  ChildChainCursor(StateRef state, StateRepositoryRef repository, NodeId parent)
      : state_(std::move(state)), repository_(std::move(repository)),
        check_(ChildWalkCheck::for_directory(parent)) {}

  // Positions the cursor on the parent's first child and loads its block.
  asio::awaitable<StateResult<void>> start(bool with_names);
  // The next child in chain order, checked, with its block cached; none at the end.
  asio::awaitable<StateResult<std::optional<StateChild>>> step(bool with_names);

  std::optional<NodeId> next_;
  StateRef state_;
  StateRepositoryRef repository_;
  NodeBlockRef block_;
  uint64_t block_number_ = 0;
  ChildWalkCheck check_;

 private:
  asio::awaitable<StateResult<void>> load_block(uint64_t number, bool with_names);
};

}  // namespace detail

class StateNodeChildrenIterator : private detail::ChildChainCursor {
 public:
  // Nothing is read for `parent` 0xFFFFFFFF; the cursor then yields nothing.
  static asio::awaitable<StateResult<StateNodeChildrenIterator>> create(StateRef state,
                                                                       StateRepositoryRef repository,
                                                                       NodeId parent);
  asio::awaitable<StateResult<std::optional<StateChild>>> next();

 private:
  using ChildChainCursor::ChildChainCursor;
};

class StateNodeChildrenWithNameIterator : private detail::ChildChainCursor {
 public:
  static asio::awaitable<StateResult<StateNodeChildrenWithNameIterator>> create(
      StateRef state, StateRepositoryRef repository, NodeId parent);
  asio::awaitable<StateResult<std::optional<NamedStateChild>>> next();

 private:
  using ChildChainCursor::ChildChainCursor;
  std::string name_;
};

// The child chain of `node` as node ids joined by " -> ", for the text of hierarchy errors: at most
// 64 ids, then " -> …(truncated)"; "<empty>" without children; a block that cannot be read ends
// the text ("<parent block unreadable>" for the node's own). Never fails.
asio::awaitable<std::string> describe_child_chain(StateRef state, StateRepository& repository, NodeId node);

}  // namespace vesk::revision

/*
 * Turns a path into a node by hashing one component at a time and searching the child chain of the
 * node reached so far. `resolve` drives this and calls itself with the rest of the path when it
 * meets a link before the last component, so the result names the repository and state in which
 * the walk ended. The search for an enclosing link runs such lookups on ever shorter prefixes and
 * accepts only nodes of the state it was given.
 */
#include "revision/state/node_lookup.h"

#include <string>

#include "revision/node/child_walk_check.h"
#include "revision/path/repo_path.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/util/hashing.h"

namespace vesk::revision {
namespace {

using error_set::StateError;

error_set::Traced<StateError> node_not_found() {
  return error_set::make_traced(StateError(error_set::NodeNotFound{}));
}

// Where a walk along a child chain got to inside one block: the child it looked for, or the first
// node of the chain that lies elsewhere.
struct ChainStep {
  NodeId id = kNoNode;
  // When false, `id` may also be the end of the chain, which the caller must test before it loads
  // another block.
  bool found = false;
};

// Follows the chain from `id` for as long as it stays in `block` (number `index`), under one read
// of the block: a directory's children mostly share a block, so a lookup takes the lock once per
// block rather than once per child.
StateResult<ChainStep> walk_chain_in_block(const NodeBlock& block, uint64_t index, NodeId id, uint64_t name_hash,
                                           NodeId directory, ChildWalkCheck& check) {
  return block.with_read([&](const NodeBlockData& d) -> StateResult<ChainStep> {
    // The end test comes first, so that a block number is only taken from an id that names a node.
    while (is_chain_node(id) && node_block_of(id) == index) {
      const Node record = d.node(node_slot_of(id));
      // Checked before the hash is compared, so a child with the wrong parent is an error even if
      // its name matches. `check` is the caller's, which carries the loop test on from block to
      // block.
      auto checked = check_child_parent(record, id, directory, check);
      if (!checked) return std::unexpected(std::move(checked.error()));
      if (record.name_hash == name_hash) return ChainStep{id, true};
      id = record.sibling;
    }
    return ChainStep{id, false};
  });
}

// `depth` counts the links crossed so far. An empty `text` gives back `start` itself.
asio::awaitable<StateResult<NodeLink>> resolve(StateRef s, StateRepository& r, std::string_view text,
                                               NodeId start, uint32_t depth) {
  RepoPath path = repo_path_from_str(text);
  NodeId id = start;
  while (!path.text().empty()) {
    const std::string component(pop_first_component(path));
    VESK_CO_TRY(child, co_await find_child_node(s, r, hash_name_casefolded(component), id));
    id = child;
    // The last component is returned without a look at its flags: a path that ends on a link gives
    // the link node in this state, while "link/b" goes on to look for "b" in the linked one.
    if (path.text().empty()) break;
    VESK_CO_TRY(block, co_await get_node_block(s, r, node_block_of(id)));
    const Node record = block->read_node(node_slot_of(id));
    if (record.flags & node_flags::Link) {
      // With `depth` starting at 0, 64 links can be crossed and the 65th is refused, which ends
      // links that lead back to each other.
      if (depth >= kMaxLinkDepth) {
        co_return std::unexpected(error_set::make_traced(
            StateError(error_set::InvalidNodeHierarchy{id, id, id})));
      }
      VESK_CO_TRY(linked, co_await open_linked_state(r, record));
      // The nested call takes only a view, so the text is held in this frame until that call is
      // done.
      const std::string rest(path.text());
      co_return co_await resolve(linked.first, *linked.second, rest, record.child, depth + 1);
    }
  }
  co_return NodeLink{id, r.repository_id(), revision_state_address(*s)};
}

}  // namespace

asio::awaitable<StateResult<NodeId>> find_child_node(StateRef state, StateRepository& repository,
                                                     uint64_t name_hash, NodeId directory) {
  VESK_CO_TRY(held, co_await get_node_block(state, repository, node_block_of(directory)));
  const Node dir = held->read_node(node_slot_of(directory));
  // A link's `child` is an id in the linked state; following it here would read unrelated nodes of
  // this one.
  if (dir.flags & (node_flags::File | node_flags::Link)) co_return std::unexpected(node_not_found());
  // The directory's own block counts as held, so children that share it need no second load.
  uint64_t held_index = node_block_of(directory);
  auto check = ChildWalkCheck::for_directory(directory);
  for (NodeId id = dir.child;;) {
    if (!is_chain_node(id)) co_return std::unexpected(node_not_found());
    if (node_block_of(id) != held_index) {
      VESK_CO_TRY(next, co_await get_node_block(state, repository, node_block_of(id)));
      held = std::move(next);
      held_index = node_block_of(id);
    }
    // `id` lies in the held block at this point, so each turn passes at least one child or
    // returns.
    VESK_CO_TRY(step, walk_chain_in_block(*held, held_index, id, name_hash, directory, check));
    if (step.found) co_return step.id;
    id = step.id;
  }
}

asio::awaitable<StateResult<NodeLink>> find_node_link(StateRef state, StateRepository& repository,
                                                      std::string_view path) {
  co_return co_await resolve(std::move(state), repository, path, kRootNode, 0);
}

asio::awaitable<StateResult<NodeLink>> find_node_link_recursive(StateRef state,
                                                                StateRepository& repository,
                                                                std::string_view path, NodeId start) {
  co_return co_await resolve(std::move(state), repository, path, start, 0);
}

// For "a/b/c" the candidates are "a/b" and then "a"; the path itself and the root are not tried.
asio::awaitable<StateResult<NodeId>> find_enclosing_link_node(StateRef state,
                                                              StateRepository& repository,
                                                              std::string_view path,
                                                              base::Id16 linked) {
  RepoPath current = repo_path_from_str(path);
  const base::Address own = revision_state_address(*state);
  for (;;) {
    if (current.text().empty()) co_return std::unexpected(node_not_found());
    parent_view(current);
    if (current.text().empty()) co_return std::unexpected(node_not_found());
    auto found = co_await find_node_link(state, repository, current.text());
    // A prefix that does not resolve is passed over rather than reported, as a shorter one may
    // still match. One that resolves into another state has crossed a link, and its id would mean
    // a different node here.
    if (!found || !is_chain_node(found->node) || found->state_address != own) continue;
    auto record = co_await read_node_in_state(state, repository, found->node);
    if (!record) continue;
    // A link to some other repository does not end the search; the loop goes on to the next
    // shorter prefix.
    if ((record->flags & node_flags::Link) && record->address.id == linked) co_return found->node;
  }
}

}  // namespace vesk::revision

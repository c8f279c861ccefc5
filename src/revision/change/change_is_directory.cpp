/*
 * Picks one side of a change, loads the block holding its node and tests the node's flags.
 */
#include "revision/change/change_is_directory.h"

#include "revision/state/node_blocks.h"

namespace vesk::revision {

const NodeChangeState& directory_test_side(const NodeChange& change) {
  // The from side is the fallback and is not checked here, so a change needs a node on at least
  // one side.
  return is_chain_node(change.to.node) ? change.to : change.from;
}

asio::awaitable<StateResult<bool>> change_is_directory(const NodeChange& change,
                                                       StateRepository& repository) {
  const NodeChangeState& side = directory_test_side(change);
  auto block = co_await get_node_block(side.state, repository, node_block_of(side.node));
  if (!block) co_return std::unexpected(std::move(block.error()));
  const Node node = (*block)->read_node(node_slot_of(side.node));
  co_return (node.flags & (node_flags::File | node_flags::Link)) == 0;
}

}  // namespace vesk::revision

/*
 * Changes the node's address in its block first, then passes the same revision to the entry in the
 * link list; a block that fails to load ends the call before either is touched.
 */
#include "revision/link/link_node.h"

#include "revision/state/node_blocks.h"
#include "revision/state/state_links.h"

namespace vesk::revision {

asio::awaitable<StateResult<void>> update_link_node(StateRef state, StateRepository& repository, NodeId node,
                                                    base::Address revision, base::Id16 link_id, base::Id16 branch) {
  VESK_CO_TRY(block, co_await get_node_block(state, repository, node_block_of(node)));
  // The record is copied out, edited and written back whole, so its other fields keep their
  // values.
  change_node_block(*state, block, node_block_of(node), [&](NodeBlockData& data) {
    Node record = data.node(node_slot_of(node));
    record.address.address = revision;
    data.set_node(node_slot_of(node), record);
  });
  mark_state_header_dirty(*state);
  co_return co_await update_link_entry(state, repository, link_id, node, revision, branch);
}

}  // namespace vesk::revision

/*
 * Edits one node record by loading its block, copying the record out, running the caller's step on
 * the copy and writing it back. The flag change takes the same path with a step that touches only
 * the flags.
 */
#include "revision/stage/change_node_record.h"

#include <utility>

#include "revision/state/node_blocks.h"

namespace vesk::revision {

asio::awaitable<StateResult<void>> change_node_record(StateRef state, StateRepositoryRef repository, NodeId node,
                                                      NodeRecordChange change, bool with_names) {
  auto loading = with_names ? read_node_name_entry(state, *repository, node_block_of(node))
                            : get_node_block(state, *repository, node_block_of(node));
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(block, std::move(loaded));
  // The block is loaded beforehand, since the step cannot await. The copy goes back last, so
  // whatever a step itself sets in this same slot through `data` is overwritten.
  change_node_block(*state, block, node_block_of(node), [&](NodeBlockData& data) {
    Node record = data.node(node_slot_of(node));
    change(data, record);
    data.set_node(node_slot_of(node), record);
  });
  co_return StateResult<void>{};
}

asio::awaitable<StateResult<void>> change_node_flags(StateRef state, StateRepositoryRef repository, NodeId node,
                                                     std::function<NodeFlags(NodeFlags)> flags_of) {
  NodeRecordChange change = [flags_of = std::move(flags_of)](NodeBlockData&, Node& record) {
    record.flags = flags_of(record.flags);
  };
  auto changing = change_node_record(std::move(state), std::move(repository), node, std::move(change));
  co_return co_await std::move(changing);
}

}  // namespace vesk::revision

/*
 * Reads a node's record through the probe and packs its address and flags with the two handles,
 * keeping the zero defaults when the probe yields nothing.
 */
#include "revision/state/node_change_state.h"

#include "revision/state/node_record_probe.h"

namespace vesk::revision {

asio::awaitable<NodeChangeState> read_node_change_state(std::shared_ptr<RepositoryContext> context,
                                                        StateRepository& repository,
                                                        std::shared_ptr<State> state,
                                                        uint32_t node) {
  // `state` is not moved here, because the result takes the handle over on the next line.
  auto record = co_await probe_node_record(state, repository, node);
  NodeChangeState side{std::move(context), std::move(state), {}, node, 0};
  if (record) {
    side.address = record->address;
    side.flags = record->flags;
  }
  co_return side;
}

}  // namespace vesk::revision

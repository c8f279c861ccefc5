/*
 * Reads one node record through the state and copies out its address and flags; a failed read
 * becomes an empty optional, so the caller does not learn the cause.
 */
#include "revision/state/node_record_probe.h"

#include "revision/state/node_blocks.h"

namespace vesk::revision {

asio::awaitable<std::optional<NodeRecordProbe>> probe_node_record(std::shared_ptr<State> state,
                                                                  StateRepository& repository,
                                                                  uint32_t node) {
  auto record = co_await read_node_in_state(std::move(state), repository, node);
  if (!record) co_return std::nullopt;
  co_return NodeRecordProbe{record->address, record->flags};
}

}  // namespace vesk::revision

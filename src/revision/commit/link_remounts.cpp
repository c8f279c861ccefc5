/*
 * Looks up each entry of the staged link list in both the staged and the current state and stops
 * at the first whose mounted node differs.
 */
#include "revision/commit/link_remounts.h"

#include <optional>
#include <vector>

#include "revision/node/node_flags.h"
#include "revision/state/node_blocks.h"
#include "revision/state/state_links.h"

namespace vesk::revision {
namespace {

// The record of `node` in `state`; none when the state has no such node.
asio::awaitable<std::optional<Node>> node_record(StateRef state, StateRepository& states, NodeId node) {
  std::optional<NodeBlockRef> block = co_await find_node_block(std::move(state), states, node_block_of(node));
  if (!block) co_return std::nullopt;
  co_return (*block)->read_node(node_slot_of(node));
}

}  // namespace

asio::awaitable<CommitResult<bool>> links_remounted(StateRef staged, StateRef current, StateRepository& states) {
  auto listing = co_await load_link_list(staged, states);
  VESK_CO_TRY(links, forward<error_set::CommitError>(std::move(listing), "Failed to load link list"));
  for (const LinkEntry& link : links) {
    const std::optional<Node> now = co_await node_record(staged, states, link.local_node);
    const std::optional<Node> before = co_await node_record(current, states, link.local_node);
    if (!now || !(now->flags & node_flags::Link)) continue;
    // A node that is missing or not a link in the current state counts as remounted too. Child 5
    // before and 9 now gives true; 5 and 5 goes on to the next entry. Links found only in the
    // current state are not looked at.
    if (!before || !(before->flags & node_flags::Link) || before->child != now->child) co_return true;
  }
  co_return false;
}

}  // namespace vesk::revision

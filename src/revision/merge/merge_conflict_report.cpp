/*
 * Sends the conflict event of a merge's kind for each listed path that still counts as conflicted.
 * report_merge_conflicts takes the conflicts one at a time: flags_at finds the node from the
 * staged state and reads its flags, and still_conflicted judges them. Each lookup is awaited
 * before the next begins, so the events are sent in the order of the list.
 */
#include "revision/merge/merge_conflict_report.h"

#include <optional>
#include <string>
#include <utility>

#include "revision/content/state_content_access.h"
#include "revision/merge/merge_events.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

// The node's flags, read in the state that holds it; none when that fails.
asio::awaitable<std::optional<NodeFlags>> flags_at(StateRef staged, StateRepositoryRef states, std::string path) {
  auto found = co_await find_node_link(staged, *states, path);
  if (!found || found->node == kNoNode) co_return std::nullopt;
  StateRef holder = staged;
  StateRepositoryRef holder_states = states;
  // The node number belongs to the state that holds the node. For a link, the state and its
  // repository must therefore be switched together before the node is read.
  if (found->repository_id != states->repository_id()) {
    auto connecting = co_await states->connect_linked(found->repository_id);
    if (!connecting) co_return std::nullopt;
    holder_states = std::move(*connecting);
    auto loading = co_await deserialize_state(found->state_address, *holder_states);
    if (!loading) co_return std::nullopt;
    holder = std::move(*loading);
  }
  auto node = co_await read_node_in_state(holder, *holder_states, found->node);
  if (!node) co_return std::nullopt;
  co_return node->flags;
}

// The resolved mark outweighs the conflict mark: a node with both is settled, and one with only
// StagedMergeConflict is still open.
bool still_conflicted(NodeFlags flags) {
  return has_all(flags, node_flags::StagedMergeConflict) && !has_all(flags, node_flags::StagedMergeResolved);
}

}  // namespace

asio::awaitable<void> report_merge_conflicts(RepositoryRef repository, StateRef staged,
                                             std::vector<NodeChangePair> conflicts, PendingMergeKind kind) {
  const uint32_t event = merge_kind_events(kind).conflict;
  if (event == 0) co_return;
  const StateRepositoryRef states = repository_states(std::move(repository));
  for (const NodeChangePair& conflict : conflicts) {
    const std::string path(conflict.second.path.text());
    const std::optional<NodeFlags> flags = co_await flags_at(staged, states, path);
    // Only flags that were read and show no open conflict suppress the event.
    if (flags && !still_conflicted(*flags)) continue;
    send_merge_path_event(event, path);
  }
}

}  // namespace vesk::revision

/*
 * Dumps a node tree by mutual recursion: one visit reports its node and hands the first child or
 * the link target to a chain walk, which visits each sibling in turn. The visit yields the next
 * sibling, and that alone drives the chain. A single path buffer goes by reference through the
 * whole recursion, so the visits must run strictly one after another. The first error ends all
 * open chains.
 */
#include "revision/diff/state_dump.h"

#include <memory>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "base/call_event.h"
#include "base/log/log.h"
#include "revision/node/node_flags.h"
#include "revision/node/node_id.h"
#include "revision/state/node_blocks.h"
#include "revision/state/state_load.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kDumpTarget = "vesk_revision::state::dump";

bool is_directory(const Node& node) { return (node.flags & (node_flags::File | node_flags::Link)) == 0; }

// Turns a sibling field into the loop condition of `dump_chain`: an id that names no chain node
// becomes none, which ends the chain.
std::optional<NodeId> chained(NodeId id) {
  if (!is_chain_node(id)) return std::nullopt;
  return id;
}

void send_dump_event(NodeId id, const Node& node, std::string path, std::string detail) {
  struct Held {
    std::string path, detail;
  };
  // The strings move to the heap before any pointer into them is taken. The event carries raw
  // pointers, so the holder travels with it; moving the shared pointer leaves the strings where
  // they are, short ones included.
  auto held = std::make_shared<Held>(Held{std::move(path), std::move(detail)});
  VeskRepositoryStateDumpEventData data{};
  data.path = VeskCString{held->path.c_str(), held->path.size()};
  data.node = id;
  data.parent = node.parent;
  data.sibling = node.sibling;
  data.mode = node.mode;
  data.size = node.size;
  data.flags = node.flags;
  data.detail = VeskCString{held->detail.c_str(), held->detail.size()};
  base::send_call_event_data(VESK_EVENT_STATE_DUMP_NODE, data, std::move(held));
}

// Visits `first` at `depth` and then every sibling the previous visit names, until the chain ends.
asio::awaitable<StateResult<void>> dump_chain(StateRepositoryRef repository, StateRef state, NodeId first,
                                              NodeId parent, uint64_t depth, uint64_t max_depth,
                                              RepoPathBuf& path) {
  // Siblings are looped over, not recursed into, so the coroutine nesting grows with the depth of
  // the tree and not with the length of a chain.
  std::optional<NodeId> next = first;
  while (next) {
    DumpVisit visit{*next, parent, depth, max_depth};
    auto visiting = dump_repository_state(repository, state, visit, path);
    VESK_CO_TRY(sibling, co_await std::move(visiting));
    next = sibling;
  }
  co_return StateResult<void>{};
}

// Enters the state a link mounts and dumps its target node and the target's siblings.
asio::awaitable<StateResult<void>> dump_link_target(StateRepositoryRef repository, const Node& link,
                                                    uint64_t depth, uint64_t max_depth, RepoPathBuf& path) {
  VESK_CO_TRY(linked, co_await repository->connect_linked(link.address.id));
  VESK_CO_TRY(linked_state, co_await deserialize_state(link.address.address, *linked));
  // The target's own parent field becomes the expected parent, since the link node belongs to
  // another state. The parent check therefore cannot fail for the target itself, but it does test
  // the target's siblings.
  VESK_CO_TRY(target, co_await read_node_in_state(linked_state, *linked, link.child));
  auto walking = dump_chain(linked, linked_state, link.child, target.parent, depth, max_depth, path);
  co_return co_await std::move(walking);
}

}  // namespace

std::string state_dump_detail(const Node& node) {
  if (node.flags & node_flags::Link) {
    return fmt::format("link {} rev {} node {}", base::id16_to_hex_string(node.address.id),
                       base::address32_to_hex_string(node.address.address), node.child);
  }
  if (node.flags & node_flags::File) return fmt::format("addr {}", base::address_with_id_to_string(node.address));
  return fmt::format("child {}", node.child);
}

asio::awaitable<StateResult<std::optional<NodeId>>> dump_repository_state(StateRepositoryRef repository,
                                                                          StateRef state, DumpVisit visit,
                                                                          RepoPathBuf& path) {
  VESK_CO_TRY(block, co_await get_node_block(state, *repository, node_block_of(visit.node)));
  const Node node = block->read_node(node_slot_of(visit.node));
  // Tested before the parent field, so a discarded slot ends the chain quietly whatever parent it
  // still names.
  if (node.flags & node_flags::Discarded) {
    VESK_LOG_DEBUG(kDumpTarget, "Ignoring discarded node {}", visit.node);
    co_return std::optional<NodeId>{};
  }
  if (node.parent != visit.expected_parent) {
    co_return std::unexpected(error_set::new_traced<error_set::StateError>(
        error_set::InvalidNodeHierarchy{visit.node, visit.expected_parent, node.parent}));
  }
  auto name = co_await node_name_clone(state, *repository, visit.node);
  if (!name) co_return std::unexpected(error_set::add_context(std::move(name.error()), "Failed to get node name"));

  push_path_component(path, *name);
  std::string shown = path.text;
  // The slash goes on the copy only; `path` stays without it for the visits below.
  if (is_directory(node)) shown += '/';
  send_dump_event(visit.node, node, std::move(shown), state_dump_detail(node));

  // Kept instead of returned at once, so that the name comes off `path` even when the walk below
  // fails.
  StateResult<void> below{};
  // With a limit of 2, depth 0 descends (0 + 1 < 2) and depth 1 does not (1 + 1 < 2 fails), so two
  // levels are reported. A limit of 1 reports the start level alone.
  const bool descend = visit.max_depth == 0 || visit.depth + 1 < visit.max_depth;
  if (descend && (node.flags & node_flags::Link)) {
    auto entering = dump_link_target(repository, node, visit.depth + 1, visit.max_depth, path);
    below = co_await std::move(entering);
  } else if (descend && is_directory(node) && is_chain_node(node.child)) {
    auto walking = dump_chain(repository, state, node.child, visit.node, visit.depth + 1, visit.max_depth, path);
    below = co_await std::move(walking);
  }
  // A node with an empty name is not popped, so that no component of its parent's path is taken
  // away for it.
  if (!name->empty()) pop_last_component(path);
  if (!below) co_return std::unexpected(std::move(below.error()));
  co_return chained(node.sibling);
}

}  // namespace vesk::revision

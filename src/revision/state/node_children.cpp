#include "revision/state/node_children.h"

#include <algorithm>
#include <array>
#include <span>

#include "revision/node/child_walk_check.h"
#include "revision/path/repo_path.h"
#include "revision/state/node_blocks.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

using error_set::StateError;

constexpr size_t kListedChildrenReserved = 32;

// Up to this many entries are sorted by insertion alone.
constexpr size_t kInsertionSorted = 16;
// Up to this many entries are first placed by the top byte of their hash, and sorted by insertion
// within each byte's run; more are merge sorted.
constexpr size_t kByteBucketed = 4096;
// The most entries of one top byte that the insertion pass takes; names hashed alike beyond that
// (never met by chance) are merge sorted instead, so that no listing costs quadratic time.
constexpr uint32_t kMostInOneBucket = 64;

// Moves each entry back past the larger ones before it only, so that entries of one hash keep
// their order; quick where the entries are few or nearly in order.
void insertion_sort_by_name_hash(std::span<NodeEntry> entries) {
  for (size_t i = 1; i < entries.size(); ++i) {
    const NodeEntry entry = entries[i];
    size_t at = i;
    for (; at > 0 && entries[at - 1].name_hash > entry.name_hash; --at) entries[at] = entries[at - 1];
    entries[at] = entry;
  }
}

// Places the entries in order of the top byte of their hash, keeping the order of entries of one
// byte, so that only runs of one byte are left to sort; false, with the entries as they were, when
// one byte holds too many of them.
bool place_by_top_byte(std::vector<NodeEntry>& entries) {
  std::array<uint32_t, 257> starts{};
  for (const NodeEntry& entry : entries) ++starts[(entry.name_hash >> 56) + 1];
  if (*std::max_element(starts.begin(), starts.end()) > kMostInOneBucket) return false;
  for (size_t byte = 1; byte < starts.size(); ++byte) starts[byte] += starts[byte - 1];
  std::vector<NodeEntry> placed(entries.size());
  for (const NodeEntry& entry : entries) placed[starts[entry.name_hash >> 56]++] = entry;
  entries.swap(placed);
  return true;
}

// Brent's cycle test over a parent chain: a loop of length k is caught within about 2k steps, so
// a looping chain is refused long before the walk limit of a state of many blocks.
struct ParentLoopCheck {
  NodeId saved = kNoNode;
  uint64_t steps = 0;
  uint64_t power = 1;

  // False when `id` was passed before.
  bool passes(NodeId id) {
    if (id == saved) return false;
    if (++steps == power) {
      saved = id;
      power *= 2;
      steps = 0;
    }
    return true;
  }
};

error_set::Traced<StateError> link_cycle_error(NodeId node) {
  return error_set::make_traced(StateError(error_set::InvalidNodeHierarchy{node, node, node}));
}

asio::awaitable<StateResult<NodeChildren>> load_children(StateRef s, StateRepository& r, NodeId n,
                                                         uint32_t depth) {
  VESK_CO_TRY(record, co_await read_node_in_state(s, r, n));
  if ((record.flags & (node_flags::File | node_flags::Link)) == 0) {
    NodeChildren out{{}, s, r.shared_from_this()};
    auto check = ChildWalkCheck::for_directory(n);
    for (NodeId id = record.child; is_chain_node(id);) {
      VESK_CO_TRY(child, co_await read_node_in_state(s, r, id));
      VESK_CO_TRY_VOID(check_child_parent(child, id, n, check));
      out.ids.push_back(id);
      id = child.sibling;
    }
    co_return out;
  }
  if (record.flags & node_flags::Link) {
    if (depth >= kMaxLinkDepth) co_return std::unexpected(link_cycle_error(n));
    VESK_CO_TRY(linked, co_await open_linked_state(r, record));
    co_return co_await load_children(linked.first, *linked.second, record.child, depth + 1);
  }
  co_return NodeChildren{{}, s, r.shared_from_this()};
}

asio::awaitable<StateResult<NodeEntries>> list_entries(StateRef s, StateRepository& r, NodeId n,
                                                       bool include_staged_deletes,
                                                       bool follow_links, uint32_t depth) {
  NodeEntries out{{}, s, r.shared_from_this()};
  if (n == kNoNode) co_return out;
  VESK_CO_TRY(record, co_await read_node_in_state(s, r, n));
  if (record.flags & node_flags::File) co_return out;
  if (record.flags & node_flags::Link) {
    if (!follow_links) co_return out;
    if (depth >= kMaxLinkDepth) co_return std::unexpected(link_cycle_error(n));
    auto linked = co_await open_linked_state(r, record);
    if (!linked) co_return std::unexpected(forward(std::move(linked), "Link error").error());
    co_return co_await list_entries(linked->first, *linked->second, record.child,
                                    include_staged_deletes, follow_links, depth + 1);
  }
  auto check = ChildWalkCheck::for_directory(n);
  // Room for the children of most directories, so that the list grows once or twice rather than
  // once for every doubling from one.
  out.entries.reserve(kListedChildrenReserved);
  // Siblings mostly share a block: the block of the last one read serves the next while it can.
  NodeBlockRef block;
  uint64_t block_number = 0;
  for (NodeId id = record.child; is_chain_node(id);) {
    if (!block || block_number != node_block_of(id)) {
      block_number = node_block_of(id);
      VESK_CO_TRY(loaded, co_await get_node_block(s, r, block_number));
      block = std::move(loaded);
    }
    const Node child = block->read_node(node_slot_of(id));
    VESK_CO_TRY_VOID(check_child_parent(child, id, n, check));
    if (include_staged_deletes || !has_all(child.flags, node_flags::StagedDelete)) {
      out.entries.push_back(NodeEntry{child.name_hash, id});
    }
    id = child.sibling;
  }
  co_return out;
}

}  // namespace

uint64_t parent_walk_limit(const State& state) { return node_block_count(state) * kSlotsPerBlock; }

error_set::Traced<StateError> walk_limit_error(NodeId node, NodeId at) {
  return error_set::make_traced(StateError(error_set::InvalidNodeHierarchy{node, kRootNode, at}));
}

asio::awaitable<StateResult<std::pair<StateRef, StateRepositoryRef>>> open_linked_state(
    StateRepository& repository, const Node& link) {
  VESK_CO_TRY(linked, co_await repository.connect_linked(link.address.id));
  VESK_CO_TRY(state, co_await deserialize_state(link.address.address, *linked));
  co_return std::pair{std::move(state), std::move(linked)};
}

asio::awaitable<StateResult<NodeChildren>> load_node_state(StateRef state,
                                                           StateRepository& repository, NodeId node) {
  co_return co_await load_children(std::move(state), repository, node, 0);
}

asio::awaitable<StateResult<NodeEntries>> list_node_entries(StateRef state,
                                                            StateRepository& repository, NodeId node,
                                                            bool include_staged_deletes,
                                                            bool follow_links) {
  co_return co_await list_entries(std::move(state), repository, node, include_staged_deletes,
                                  follow_links, 0);
}

asio::awaitable<StateResult<std::string>> node_path_in_state(StateRef state,
                                                             StateRepository& repository, NodeId node) {
  std::vector<NodeId> ancestry;
  ParentLoopCheck loop;
  for (NodeId id = node; is_chain_node(id);) {
    // The limit is read again on each step: a state just opened knows its block count only once
    // its first block has been read.
    if (ancestry.size() > parent_walk_limit(*state) || !loop.passes(id)) {
      co_return std::unexpected(walk_limit_error(node, id));
    }
    ancestry.push_back(id);
    VESK_CO_TRY(block, co_await get_node_block(state, repository, node_block_of(id)));
    id = block->read_node(node_slot_of(id)).parent;
  }
  RepoPathBuf path = new_path_buffers();
  for (auto it = ancestry.rbegin(); it != ancestry.rend(); ++it) {
    auto name = co_await node_name_clone(state, repository, *it);
    if (!name) co_return std::unexpected(forward(std::move(name), "Node name").error());
    push_path_component(path, *name);
  }
  co_return std::move(path.text);
}

void sort_entries_by_name_hash(std::vector<NodeEntry>& entries) {
  // The hashes are evenly spread, so a directory's children placed by their top byte are nearly in
  // order: a few times quicker than merging, on listings of tens to thousands. Every way keeps ties
  // in order.
  if (entries.size() <= kInsertionSorted) {
    insertion_sort_by_name_hash(entries);
    return;
  }
  if (entries.size() <= kByteBucketed && place_by_top_byte(entries)) {
    insertion_sort_by_name_hash(entries);
    return;
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const NodeEntry& a, const NodeEntry& b) { return a.name_hash < b.name_hash; });
}

}  // namespace vesk::revision

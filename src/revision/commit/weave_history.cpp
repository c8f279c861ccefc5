/*
 * Links the records of a new state back to the revisions that last changed its nodes.
 * weave_history loads each parent, and the passes read delta entries and write into the state's
 * per-node records, one line for the parent and one for the merge parent. The order matters:
 * weave_branch clears the merge line of the records it writes, weave_merged_changes then fills it
 * for the merge's own changes, and weave_merge_parent comes last and overwrites it where the
 * merged revision itself made the change. The revision number is set once all passes have
 * succeeded.
 */
#include "revision/commit/weave_history.h"

#include <algorithm>
#include <functional>
#include <vector>

#include <fmt/core.h>

#include "base/log/log.h"
#include "revision/change/node_change.h"
#include "revision/state/file_metadata_blocks.h"
#include "revision/state/link_records.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_header.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

using error_set::CommitError;
using RecordChange = std::function<void(NodeFileMetadata&)>;

constexpr uint16_t kDeleteAction = 2;
constexpr uint16_t kMergedBit = 0x2;
// Index into the revision, node, action and flags arrays of a record: 0 describes the change on
// the parent's side, 1 the one on the merge parent's side.
constexpr size_t kBranchLine = 0;
constexpr size_t kMergeLine = 1;

constexpr std::string_view kMetadataBlockFailed = "Failed deserializing file metadata block";
constexpr std::string_view kPathFailed = "Failed constructing node path when weaving history";

asio::awaitable<CommitResult<StateRef>> load_parent(StateRepositoryRef states, base::Address address) {
  auto loaded = co_await deserialize_state(address, *states);
  co_return forward_with<CommitError>(std::move(loaded), [&] {
    return fmt::format("Failed deserializing parent state {} when weaving history",
                       base::address32_to_hex_string(address));
  });
}

asio::awaitable<CommitResult<std::vector<DeltaEntry>>> delta_entries(StateRepositoryRef states, StateRef state) {
  auto loaded = co_await load_delta_block(std::move(state), *states);
  VESK_CO_TRY(bytes, forward<CommitError>(std::move(loaded),
                                          "Failed deserializing parent state delta block when weaving history"));
  std::vector<DeltaEntry> entries;
  // A state without a delta block yields an empty list, not an error, so there is nothing to weave
  // from it.
  if (bytes) entries = decode_delta_entries(*bytes);
  VESK_LOG_DEBUG(kCommitTarget, "Weaving {} delta entries", entries.size());
  co_return entries;
}

// Rewrites the record of `node` in `state` with `change` applied.
asio::awaitable<CommitResult<void>> change_record(StateRepositoryRef states, StateRef state, NodeId node,
                                                  RecordChange change) {
  auto loaded = co_await get_file_metadata_block(state, *states, node_block_of(node));
  VESK_CO_TRY(block, forward<CommitError>(std::move(loaded), kMetadataBlockFailed));
  // Works on a copy that is written back whole, so fields that `change` does not assign keep their
  // values.
  NodeFileMetadata record = block->read_record(node_slot_of(node));
  change(record);
  set_file_metadata_record(*state, block, node_block_of(node), node_slot_of(node), record);
  co_return CommitResult<void>{};
}

asio::awaitable<CommitResult<NodeFileMetadata>> read_record(StateRepositoryRef states, StateRef state, NodeId node) {
  auto loaded = co_await get_file_metadata_block(std::move(state), *states, node_block_of(node));
  VESK_CO_TRY(block, forward<CommitError>(std::move(loaded), kMetadataBlockFailed));
  co_return block->read_record(node_slot_of(node));
}

// The node at the path of `node` of `from` in `in`; none when the path does not resolve there.
asio::awaitable<CommitResult<std::optional<NodeId>>> same_path_node(StateRepositoryRef states, StateRef from,
                                                                    NodeId node, StateRef in) {
  // The path is what ties the two states together here; the id of a node in `from` is not assumed
  // to mean the same node in `in`.
  auto built = co_await node_path_in_state(std::move(from), *states, node);
  VESK_CO_TRY(path, forward<CommitError>(std::move(built), kPathFailed));
  auto found = co_await find_node_link(std::move(in), *states, path);
  // A failed lookup of any kind counts as not found, whereas failing to build the path above is an
  // error that ends the commit.
  if (!found || !is_chain_node(found->node)) {
    co_return std::nullopt;
  }
  co_return found->node;
}

asio::awaitable<CommitResult<int32_t>> weave_branch(StateRepositoryRef states, StateRef state, StateRef parent,
                                                    base::Address parent_address) {
  VESK_LOG_DEBUG(kCommitTarget, "Weave branch history");
  auto listed = co_await delta_entries(states, parent);
  VESK_CO_TRY(entries, std::move(listed));
  int32_t count = 0;
  for (const DeltaEntry& entry : entries) {
    if (entry.action == kDeleteAction) continue;
    // Captures by reference, including the loop's `entry`. This holds because change_record is
    // awaited within the same iteration, before anything captured goes away.
    RecordChange change = [&](NodeFileMetadata& record) {
      record.revision[kBranchLine] = parent_address;
      record.node[kBranchLine] = entry.node;
      record.action[kBranchLine] = entry.action;
      record.flags[kBranchLine] = entry.flags;
      // Clears merge data that the record brought along from an earlier revision. Without this,
      // weave_merged_changes would mix old flag bits into its own, since it ORs into this field.
      record.revision[kMergeLine] = base::Address{};
      record.node[kMergeLine] = 0;
      record.action[kMergeLine] = 0;
      record.flags[kMergeLine] = 0;
    };
    // The parent's node id is used directly in `state` without a path lookup, so this pass relies
    // on ids staying the same from a parent to its child state.
    auto changed = co_await change_record(states, state, entry.node, std::move(change));
    VESK_CO_TRY_VOID(std::move(changed));
    ++count;
  }
  co_return count;
}

// The merge's own changes point at the revision in which the merged line last changed each node.
asio::awaitable<CommitResult<void>> weave_merged_changes(StateRepositoryRef states, StateRef state, StateRef merged) {
  // Reads the delta of the new state itself, not a parent's, so it must already hold the changes
  // of this commit.
  auto listed = co_await load_delta_block(state, *states);
  VESK_CO_TRY(bytes, forward<CommitError>(std::move(listed),
                                          "Failed deserializing parent state delta block when weaving history"));
  const std::vector<DeltaEntry> entries = bytes ? decode_delta_entries(*bytes) : std::vector<DeltaEntry>{};
  for (const DeltaEntry& entry : entries) {
    // Takes only changes that came from the merge: flags 0x3 contain the merged bit 0x2 and pass,
    // flags 0x1 do not.
    if ((entry.flags & kMergedBit) == 0 || entry.action == kDeleteAction) continue;
    auto located = co_await same_path_node(states, state, entry.node, merged);
    VESK_CO_TRY(found, std::move(located));
    // A path that the merged tree does not have offers no history to point at, so the record keeps
    // what it has.
    if (!found) continue;
    auto read = co_await read_record(states, merged, *found);
    VESK_CO_TRY(theirs, std::move(read));
    RecordChange change = [&](NodeFileMetadata& record) {
      // Uses the branch line of the merged state's record, not the merged revision's address. If
      // merged revision M3 has parent M2 and M2 changed the file, M3's record names M2, and so
      // does the merge line here. Had M3 changed it as well, weave_merge_parent would then replace
      // M2 with M3.
      record.revision[kMergeLine] = theirs.revision[kBranchLine];
      record.node[kMergeLine] = *found;
      record.action[kMergeLine] = theirs.action[kBranchLine];
      // Adds to the bits already there: 0x1 in the record, 0x4 from the merged side and the merged
      // bit 0x2 give 0x7.
      record.flags[kMergeLine] = uint16_t(record.flags[kMergeLine] | theirs.flags[kBranchLine] | kMergedBit);
    };
    auto changed = co_await change_record(states, state, entry.node, std::move(change));
    VESK_CO_TRY_VOID(std::move(changed));
  }
  co_return CommitResult<void>{};
}

// The merged revision's own changes point at it.
asio::awaitable<CommitResult<int32_t>> weave_merge_parent(StateRepositoryRef states, StateRef state, StateRef merged,
                                                          base::Address merged_address) {
  auto listed = co_await delta_entries(states, merged);
  VESK_CO_TRY(entries, std::move(listed));
  int32_t count = 0;
  for (const DeltaEntry& entry : entries) {
    if (entry.action == kDeleteAction) continue;
    // The lookup runs the other way round from weave_merged_changes: the entry comes from the
    // merged state and its path is sought in the new one. The record written is therefore the one
    // at `*found`, while the merge line stores the merged state's own id.
    auto located = co_await same_path_node(states, merged, entry.node, state);
    VESK_CO_TRY(found, std::move(located));
    if (!found) {
      // The path is built for the log message alone; if that fails the message shows an empty path
      // and the weave goes on.
      auto built = co_await node_path_in_state(merged, *states, entry.node);
      VESK_LOG_DEBUG(kCommitTarget, "Ignore weaving history for path that does not exist in current state: {}",
                     built ? *built : std::string());
      continue;
    }
    RecordChange change = [&](NodeFileMetadata& record) {
      record.revision[kMergeLine] = merged_address;
      record.node[kMergeLine] = entry.node;
      record.action[kMergeLine] = entry.action;
      // Assigned and not ORed, so flags left by weave_merged_changes for the same node are
      // replaced together with the rest of the merge line.
      record.flags[kMergeLine] = uint16_t(entry.flags | kMergedBit);
    };
    auto changed = co_await change_record(states, state, *found, std::move(change));
    VESK_CO_TRY_VOID(std::move(changed));
    ++count;
  }
  co_return count;
}

}  // namespace

asio::awaitable<CommitResult<void>> weave_history(StateRepositoryRef states, StateRef state, bool no_local_update) {
  // A zero address stands for no parent. With both zero nothing is woven and the state gets
  // revision number 1.
  const auto [parent, merge_parent] = state_parents(*state);
  uint64_t highest = 0;
  int32_t count = 0;
  if (!is_zero_address(parent)) {
    auto loaded = co_await load_parent(states, parent);
    VESK_CO_TRY(parent_state, std::move(loaded));
    highest = std::max(highest, state_revision_number(*parent_state));
    auto woven = co_await weave_branch(states, state, parent_state, parent);
    VESK_CO_TRY(written, std::move(woven));
    count += written;
  }
  if (!is_zero_address(merge_parent)) {
    VESK_LOG_DEBUG(kCommitTarget, "Weave merge history");
    auto loaded = co_await load_parent(states, merge_parent);
    VESK_CO_TRY(merged, std::move(loaded));
    highest = std::max(highest, state_revision_number(*merged));
    auto first = co_await weave_merged_changes(states, state, merged);
    VESK_CO_TRY_VOID(std::move(first));
    auto second = co_await weave_merge_parent(states, state, merged, merge_parent);
    VESK_CO_TRY(written, std::move(second));
    count += written;
  }
  // `no_local_update` silences this message and nothing else; the records are written either way.
  if (count >= 1 && !no_local_update) VESK_LOG_INFO(kCommitTarget, "Stored history for {} nodes", count);
  // One above the higher of the two parents, so the number grows along both lines: parents 7 and 9
  // give 10.
  set_state_revision_number(*state, highest + 1);
  co_return CommitResult<void>{};
}

}  // namespace vesk::revision

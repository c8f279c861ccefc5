/*
 * Turns the two result lists of a branch diff into C items and sends them to the running call as
 * one ordered run of events. All items are first built into a single vector, changes in front and
 * conflict pairs behind, and the sending loops then walk it with one pointer, so they must consume
 * items in the order they were added. Sending needs a running call, since send_context_event
 * aborts the process outside one.
 */
#include "api/context/branch_diff_events.h"

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "api/context/execution_context.h"
#include "base/allocator/allocator.h"
#include "base/c_string.h"

namespace vesk::api {
namespace {

using revision::NodeChange;
using revision::NodeChangeAction;

// The path copies of every item the events carry, freed when the relay has dropped the last of
// those events: one holder for the whole run, so sending an item allocates nothing further.
struct HeldItems {
  // Not copyable, because two holders of the same items would free each path twice.
  HeldItems() = default;
  HeldItems(const HeldItems&) = delete;
  HeldItems& operator=(const HeldItems&) = delete;
  ~HeldItems() {
    for (VeskBranchDiffItem& item : items) release(item);
  }
  std::vector<VeskBranchDiffItem> items;
};

// `text`, then `suffix`, then a NUL, in one block of the library's own strings.
VeskCString owned_path_copy(std::string_view text, std::string_view suffix) {
  // For "src" and "/" the block is 5 bytes and the returned length is 4, which leaves out the NUL.
  // The emptiness checks keep memcpy from getting the null pointer an empty view may carry.
  const size_t length = text.size() + suffix.size();
  auto* block = static_cast<char*>(base::tracked_alloc(length + 1, 1));
  if (!text.empty()) std::memcpy(block, text.data(), text.size());
  if (!suffix.empty()) std::memcpy(block + text.size(), suffix.data(), suffix.size());
  block[length] = '\0';
  return VeskCString{block, length};
}

bool names_a_file(const NodeChange& change) {
  const auto& side = change.action == NodeChangeAction::Delete ? change.from : change.to;
  return (side.flags & revision::node_flags::File) != 0;
}

bool automerged(const NodeChange& change) {
  using revision::change_flags::kConflictAutomerged;
  // Comparing with the whole mask means that every bit of the constant must be set, not just one
  // of them.
  return (change.flags & kConflictAutomerged) == kConflictAutomerged;
}

void send_event(uint32_t type, const void* data, size_t size, std::shared_ptr<const void> owned) {
  RelayMessage message;
  message.event.type = type;
  // The record is copied into the event, so callers may pass a local; `size` must fit the event's
  // byte area.
  if (size != 0) std::memcpy(message.event.data.bytes, data, size);
  message.owned = std::move(owned);
  send_context_event(std::move(message));
}

void send_marker(uint32_t type) {
  const VeskZeroEventData zero{};
  send_event(type, &zero, sizeof zero, nullptr);
}

void send_count(uint32_t type, size_t count) {
  const VeskCountEventData data{uint64_t(count)};
  send_event(type, &data, sizeof data, nullptr);
}

}  // namespace

VeskBranchDiffItem branch_diff_event_item(const NodeChange& change) {
  VeskBranchDiffItem item{};
  item.action = uint32_t(change.action);
  item.path = owned_path_copy(change.path.text(), names_a_file(change) ? "" : "/");
  item.automerged = automerged(change) ? 1 : 0;
  return item;
}

void release(VeskBranchDiffItem& item) { base::free_owned_c_string(item.path); }

void emit_branch_diff_events(std::span<const NodeChange> changes,
                             std::span<const revision::NodeChangePair> conflicts) {
  auto held = std::make_shared<HeldItems>();
  // Each conflict adds two items, so 3 changes and 2 conflicts reserve 7. With the room reserved,
  // push_back cannot fail on growth after an item's path has been allocated, which would lose that
  // path.
  held->items.reserve(changes.size() + 2 * conflicts.size());
  for (const NodeChange& change : changes) held->items.push_back(branch_diff_event_item(change));
  for (const auto& [first, second] : conflicts) {
    held->items.push_back(branch_diff_event_item(first));
    held->items.push_back(branch_diff_event_item(second));
  }
  // Although typed as const void, this pointer still runs the HeldItems destructor when the last
  // reference goes. The vector must not change from here on, because `item` points into it.
  const std::shared_ptr<const void> owned = held;
  const VeskBranchDiffItem* item = held->items.data();

  send_marker(VESK_EVENT_BRANCH_DIFF_BEGIN);
  send_count(VESK_EVENT_BRANCH_DIFF_CHANGE_COUNT, changes.size());
  for (size_t i = 0; i < changes.size(); ++i, ++item) {
    send_event(VESK_EVENT_BRANCH_DIFF_CHANGE, item, sizeof *item, owned);
  }
  send_marker(VESK_EVENT_BRANCH_DIFF_CHANGE_END);
  send_count(VESK_EVENT_BRANCH_DIFF_CONFLICT_COUNT, conflicts.size());
  // `item` already stands behind the changes: with 3 changes and 2 conflicts, the pairs are items
  // 3 and 4, then 5 and 6.
  for (size_t i = 0; i < conflicts.size(); ++i, item += 2) {
    const VeskBranchDiffConflictEventData pair{item[0], item[1]};
    send_event(VESK_EVENT_BRANCH_DIFF_CONFLICT, &pair, sizeof pair, owned);
  }
  send_marker(VESK_EVENT_BRANCH_DIFF_CONFLICT_END);
  send_marker(VESK_EVENT_BRANCH_DIFF_END);
}

}  // namespace vesk::api

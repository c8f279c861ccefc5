// A branch diff reaches the caller as one fixed run of events, each change as an item whose path
// names directories with a trailing "/" and whose flag marks conflicts the diff merged by itself.
#include "api/context/branch_diff_events.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "api/context/execution_context.h"
#include "api/relay/relay_report.h"
#include "base/runtime/runtime.h"
#include "base/runtime/task_context.h"
#include "revision/path/repo_path.h"
#include "vesk/events.h"

namespace vesk::api {
namespace {

using revision::NodeChange;
using revision::NodeChangeAction;
namespace change_flags = revision::change_flags;
namespace node_flags = revision::node_flags;

// Builds a change from the parts an event item depends on. The flags of the two sides are separate
// because the action decides which side tells a file from a directory. The default kModify does
// not count as automerged.
NodeChange change_of(NodeChangeAction action, std::string_view path, revision::NodeFlags from,
                     revision::NodeFlags to, uint16_t flags = change_flags::kModify) {
  NodeChange change;
  change.action = action;
  change.flags = flags;
  change.path = revision::repo_path_from_str(path);
  change.from.flags = from;
  change.to.flags = to;
  return change;
}

// An item as the caller saw it, its path copied out while the event was alive.
struct SeenItem {
  uint32_t action = 0;
  std::string path;
  uint8_t automerged = 0;
  friend bool operator==(const SeenItem&, const SeenItem&) = default;
};

// Copies an item out while its path is still valid, so call it before release or inside the
// callback. The NUL check reads the byte just past `len`, which the length does not count. A null
// path is recorded as a failure and gives an empty one, so the remaining checks still run.
SeenItem seen_item(const VeskBranchDiffItem& item) {
  EXPECT_NE(item.path.ptr, nullptr);
  if (item.path.ptr == nullptr) return {item.action, {}, item.automerged};
  EXPECT_EQ(item.path.ptr[item.path.len], '\0') << "the path copy ends in a NUL";
  return {item.action, std::string(item.path.ptr, item.path.len), item.automerged};
}

// Builds, copies, then releases; the order matters because the released item no longer has a path.
// The pointer must be null afterwards, while the returned copy owns its text.
SeenItem item_of(const NodeChange& change) {
  VeskBranchDiffItem item = branch_diff_event_item(change);
  SeenItem seen = seen_item(item);
  release(item);
  EXPECT_EQ(item.path.ptr, nullptr);
  return seen;
}

TEST(BranchDiffEvents, ItemPathNamesDirectoriesWithATrailingSlash) {
  struct Case {
    const char* name;
    NodeChange change;
    SeenItem item;
  };
  // A path gets the slash when the deciding side lacks the File flag: `from` for a delete, `to` in
  // the other cases. In the delete and add cases the two sides disagree, so reading the wrong one
  // would flip the slash. The moved file has Staged set as well, so File must be tested as a bit
  // and not by equality.
  const Case cases[] = {
      {"deleted directory: the from side decides",
       change_of(NodeChangeAction::Delete, "assets", 0, node_flags::File), {2, "assets/", 0}},
      {"deleted file", change_of(NodeChangeAction::Delete, "a.txt", node_flags::File, 0), {2, "a.txt", 0}},
      {"added file", change_of(NodeChangeAction::Add, "src/main.c", 0, node_flags::File), {1, "src/main.c", 0}},
      {"added directory: the to side decides",
       change_of(NodeChangeAction::Add, "src/lib", node_flags::File, 0), {1, "src/lib/", 0}},
      {"moved file: the destination path", change_of(NodeChangeAction::Move, "new/name.txt", node_flags::File,
                                                      node_flags::File | node_flags::Staged),
       {3, "new/name.txt", 0}},
      {"copied directory", change_of(NodeChangeAction::Copy, "copy", 0, 0), {4, "copy/", 0}},
      {"link is not a file", change_of(NodeChangeAction::Keep, "linked", 0, node_flags::Link), {0, "linked/", 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(item_of(c.change), c.item);
  }
  const SeenItem deleted_dir = item_of(cases[0].change);
  // "assets" has six characters; the added slash is part of the reported length, which makes
  // seven.
  EXPECT_EQ(deleted_dir.path.size(), 7u);
}

TEST(BranchDiffEvents, FlagByteMarksOnlyAutomergedConflicts) {
  struct Case {
    const char* name;
    uint16_t flags;
    uint8_t automerged;
  };
  // All the bits of kConflictAutomerged must be present: other conflict kinds give 0, and so does
  // the automerged bit alone. Further flags such as kStaged do not disturb the match.
  const Case cases[] = {
      {"ConflictAutomerged", change_flags::kConflictAutomerged, 1},
      {"ConflictAutomerged and Staged", change_flags::kConflictAutomerged | change_flags::kStaged, 1},
      {"ConflictAutomerged and Modify", change_flags::kConflictAutomerged | change_flags::kModify, 1},
      {"Conflict", change_flags::kConflict, 0},
      {"ConflictResolved", change_flags::kConflictResolved, 0},
      {"ConflictMine", change_flags::kConflictMine, 0},
      {"ConflictTheirs", change_flags::kConflictTheirs, 0},
      {"Modify", change_flags::kModify, 0},
      {"Merge", change_flags::kMerge, 0},
      {"automerged bit without the conflict bits", 0x10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Action, path and sides stay the same in every case, so a difference can come only from the
    // flags.
    EXPECT_EQ(item_of(change_of(NodeChangeAction::Add, "f", 0, node_flags::File, c.flags)).automerged,
              c.automerged);
  }
}

// Every event of one call, with the data of the diff's events decoded while they were alive.
struct Seen {
  // Held by the callback for each event and by the tests while they read the lists.
  std::mutex mutex;
  // Takes in every event, also those whose data is not decoded, so the whole sequence can be
  // compared.
  std::vector<uint32_t> types;
  // In order of arrival: the change count, then the conflict count.
  std::vector<uint64_t> counts;
  // One word for each of the four marker events, expected to be zero.
  std::vector<uint32_t> zero_words;
  std::vector<SeenItem> changes;
  std::vector<std::pair<SeenItem, SeenItem>> conflicts;

  // Static because the relay takes a plain function pointer; the object comes back through
  // `context`. The Seen must therefore outlive the call that reports to it.
  static void callback(const VeskEvent* event, void* context) {
    auto* self = static_cast<Seen*>(context);
    std::lock_guard lock(self->mutex);
    self->types.push_back(event->type);
    switch (event->type) {
      case VESK_EVENT_BRANCH_DIFF_CHANGE_COUNT:
      case VESK_EVENT_BRANCH_DIFF_CONFLICT_COUNT: {
        VeskCountEventData count;
        // The data is raw bytes and the event type alone says which struct they hold. Copying them
        // into a local avoids reading through a pointer of the wrong type or alignment.
        std::memcpy(&count, event->data.bytes, sizeof count);
        self->counts.push_back(count.value);
        break;
      }
      case VESK_EVENT_BRANCH_DIFF_BEGIN:
      case VESK_EVENT_BRANCH_DIFF_CHANGE_END:
      case VESK_EVENT_BRANCH_DIFF_CONFLICT_END:
      case VESK_EVENT_BRANCH_DIFF_END: {
        VeskZeroEventData zero;
        std::memcpy(&zero, event->data.bytes, sizeof zero);
        self->zero_words.push_back(zero.reserved);
        break;
      }
      case VESK_EVENT_BRANCH_DIFF_CHANGE: {
        VeskBranchDiffItem item;
        // Copies the struct but not the text: its path still points at memory of the event.
        // seen_item has to take the text before the callback returns, and nothing is released
        // here.
        std::memcpy(&item, event->data.bytes, sizeof item);
        self->changes.push_back(seen_item(item));
        break;
      }
      case VESK_EVENT_BRANCH_DIFF_CONFLICT: {
        VeskBranchDiffConflictEventData pair;
        std::memcpy(&pair, event->data.bytes, sizeof pair);
        self->conflicts.emplace_back(seen_item(pair.first), seen_item(pair.second));
        break;
      }
      // The closing result and end events land here; their type is already recorded.
      default: break;
    }
  }
};

// Runs the emitter as an API call would: a relay bound to `seen`, a context that owns the relay,
// and a finish with a successful outcome. The finish adds the result and end events that close
// each expected sequence.
void run_in_call(Seen& seen, std::span<const NodeChange> changes,
                 std::span<const revision::NodeChangePair> conflicts) {
  VeskCommonArgs record{};
  auto relay = EventRelay::create(CallbackBox{&Seen::callback, &seen});
  const auto context = ExecutionContext::create(OwnedCommonArgs::copy_of(record), std::move(relay));
  {
    // The emitter is given no relay or context, so it has to find them through the current task.
    // The scope must therefore be open around the emit call.
    base::TaskContextScope scope(base::TaskContext::of(context));
    emit_branch_diff_events(changes, conflicts);
  }
  // Blocks until the relay has finished, so the caller can compare a complete sequence.
  base::block_on(relay_finish(context->relay(), CallOutcome::success()));
}

TEST(BranchDiffEvents, EmptyDiffSendsTheMarkersAndZeroCounts) {
  Seen seen;
  run_in_call(seen, {}, {});
  std::lock_guard lock(seen.mutex);
  // The types are written as numbers, so a change in their values fails here. 22 and 25 are
  // missing: they are the events sent once per change and once per conflict pair. The counts are
  // sent even when zero.
  EXPECT_EQ(seen.types, (std::vector<uint32_t>{20, 21, 23, 24, 26, 27, VESK_EVENT_RESULT, VESK_EVENT_END}));
  EXPECT_EQ(seen.counts, (std::vector<uint64_t>{0, 0}));
  EXPECT_EQ(seen.zero_words, (std::vector<uint32_t>{0, 0, 0, 0}));
}

TEST(BranchDiffEvents, ChangesThenConflictPairsInListOrder) {
  // Sorted neither by path nor by action, so any reordering on the way to the caller would show.
  const std::vector<NodeChange> changes = {
      change_of(NodeChangeAction::Add, "b.txt", 0, node_flags::File),
      change_of(NodeChangeAction::Delete, "assets", 0, 0),
      change_of(NodeChangeAction::Add, "a.txt", 0, node_flags::File),
  };
  std::vector<revision::NodeChangePair> conflicts;
  // Only the second side has the automerged flag, so the mark must be set for each side on its
  // own: 0 for the first, 1 for the second.
  conflicts.emplace_back(change_of(NodeChangeAction::Keep, "x.txt", node_flags::File, node_flags::File),
                         change_of(NodeChangeAction::Keep, "x.txt", node_flags::File, node_flags::File,
                                   change_flags::kConflictAutomerged));
  // The same path gets a different form on each side. The delete looks at `from`, a file, and
  // gives "gone"; the keep looks at `to`, which has no File flag, and gives "gone/".
  conflicts.emplace_back(change_of(NodeChangeAction::Delete, "gone", node_flags::File, 0, change_flags::kConflict),
                         change_of(NodeChangeAction::Keep, "gone", 0, 0, change_flags::kConflict));

  Seen seen;
  run_in_call(seen, changes, conflicts);
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.types, (std::vector<uint32_t>{20, 21, 22, 22, 22, 23, 24, 25, 25, 26, 27, VESK_EVENT_RESULT,
                                               VESK_EVENT_END}));
  // Three changes and two conflicts: a pair counts once, although it carries two items.
  EXPECT_EQ(seen.counts, (std::vector<uint64_t>{3, 2}));
  EXPECT_EQ(seen.changes, (std::vector<SeenItem>{{1, "b.txt", 0}, {2, "assets/", 0}, {1, "a.txt", 0}}))
      << "list order, not path order";
  ASSERT_EQ(seen.conflicts.size(), 2u);
  EXPECT_EQ(seen.conflicts[0].first, (SeenItem{0, "x.txt", 0}));
  EXPECT_EQ(seen.conflicts[0].second, (SeenItem{0, "x.txt", 1}));
  EXPECT_EQ(seen.conflicts[1].first, (SeenItem{2, "gone", 0}));
  EXPECT_EQ(seen.conflicts[1].second, (SeenItem{0, "gone/", 0}));
}

}  // namespace
}  // namespace vesk::api

/*
 * Recurses from the root list down to the lowest lists, whose entries are sent as leaves through
 * one LeafTarget that the whole walk shares. walk_level reads a level's first child, and if need
 * be its first grandchild, to learn what lies below, and handle_child then either descends again
 * or emits. Child 0 is finished before its siblings start, and their lists are handled one at a
 * time, which keeps the leaves in content order. A list is checked against its parent's chunk
 * before its entries are used, so lists that are descended into are never empty.
 */
#include "storage/defragment/fragment_tree_walk.h"

#include "base/runtime/spawn.h"

namespace vesk::storage {
namespace {

using ChildRead = base::JoinHandle<StorageResult<ReadFragment>>;

// Copies of a Walk refer to the same target, so a closed receiver seen deep in the tree stops the
// levels above. Both referents live in the frame of walk_fragment_tree, which awaits the whole
// walk.
struct Walk {
  const DefragmentSource& source;
  LeafTarget& target;
};

// One list level: its entries and the content window they must cover.
struct Level {
  ListEntries entries;
  // Absolute, on the same scale as the entries' offsets; only emission makes offsets relative to
  // the root.
  uint64_t origin = 0;
  uint64_t total = 0;
  uint64_t depth = 1;  // 1 for the root list
};

Task<StorageResult<void>> walk_level(Walk walk, Level level);

// A child of a list of lists, checked against the chunk its parent gives it.
StorageResult<ListEntries> child_entries(const ReadFragment& child, uint64_t origin, uint64_t span) {
  if (!child.header.is_list()) {
    return std::unexpected(new_storage_internal_error("fragment tree level mixes leaves and fragment lists"));
  }
  VESK_TRY(entries, list_entries(child.header, child.payload));
  // The size check ties the child's header to the parent's chunk, and the window check ties its
  // entries to that same span. Since a checked parent has no zero-size chunk, an empty child list
  // fails here.
  if (auto sized = check_child_size(child.header, span); !sized) return std::unexpected(std::move(sized.error()));
  if (auto covered = check_list_window(entries, origin, span); !covered) {
    return std::unexpected(std::move(covered.error()));
  }
  return entries;
}

// Handles child `index` of a list of lists, whose children hold leaves when `leaves` is set.
Task<StorageResult<void>> handle_child(Walk walk, const Level& parent, size_t index, const ReadFragment& child,
                                       bool leaves) {
  // With entries at 0, 100 and 250 in a window ending at 400, child 1 gets origin 100 and span
  // 150, and child 2, the last, runs from 250 to the window end.
  uint64_t origin = parent.entries.at(index).offset_content;
  uint64_t span = parent.entries.chunk_end(index, parent.origin + parent.total) - origin;
  VESK_CO_TRY(entries, child_entries(child, origin, span));
  Level below{std::move(entries), origin, span, parent.depth + 1};
  if (!leaves) co_return co_await walk_level(walk, std::move(below));
  // This branch bypasses walk_level and its depth check, so the check is made here: under a parent
  // at depth 10, the child list is at 11 and is refused.
  if (auto allowed = check_list_level(below.depth); !allowed) co_return allowed;
  co_return co_await emit_leaf_chunks(below.entries, below.origin, below.total, walk.target);
}

// Starts at 1 because walk_level has already read child 0. A full queue suspends the send, which
// bounds the reads ahead: eight queued, one held here and one being handled.
Task<void> load_remaining_children(DefragmentSource source, ListEntries entries, base::Sender<ChildRead> queue) {
  for (size_t i = 1; i < entries.size(); ++i) {
    ChildRead read = base::spawn(read_tree_child(source, entries.at(i).address));
    auto sent = co_await queue.send(std::move(read));
    if (!sent) co_return;
  }
}

// Children 1.. of a list of lists: read ahead in parallel, handled in order; the first error wins
// and every read already started is still awaited.
Task<StorageResult<void>> walk_remaining_children(Walk walk, const Level& level, bool leaves) {
  auto [sender, queue] = base::bounded_channel<ChildRead>(kChildReadQueue);
  auto producer = base::spawn(load_remaining_children(walk.source, level.entries, std::move(sender)));
  std::optional<TracedStorageError> failure;
  size_t index = 1;
  while (auto read = co_await queue.receive()) {
    auto joined = co_await read->join();
    // Reads arrive in the order they were queued, so counting them recovers the child index; it
    // must advance for skipped reads too.
    const size_t child = index++;
    // Skips instead of leaving the loop: the producer may be waiting for room in the queue, and
    // joining it below without draining would never finish.
    if (failure || walk.target.closed) continue;
    if (!joined) {
      failure = join_failure(joined.error(), "load task join");
    } else if (!*joined) {
      failure = std::move(joined->error());
    } else if (auto handled = co_await handle_child(walk, level, child, **joined, leaves); !handled) {
      failure = std::move(handled.error());
    }
  }
  auto produced = co_await producer.join();
  if (!failure && !produced) failure = join_failure(produced.error(), "stream queue join");
  if (failure) co_return std::unexpected(std::move(*failure));
  co_return StorageResult<void>{};
}

Task<StorageResult<void>> walk_level(Walk walk, Level level) {
  if (auto allowed = check_list_level(level.depth); !allowed) co_return allowed;
  if (level.entries.empty() || walk.target.closed) co_return StorageResult<void>{};
  auto first = co_await read_tree_child(walk.source, level.entries.at(0).address);
  if (!first) co_return std::unexpected(std::move(first.error()));
  // A leaf as first child makes the whole level count as leaves, and the siblings are emitted
  // unread; a list among them is rejected later by the loading stage.
  if (!first->header.is_list()) {
    co_return co_await emit_leaf_chunks(level.entries, level.origin, level.total, walk.target);
  }
  uint64_t span = level.entries.chunk_end(0, level.origin + level.total) - level.origin;
  VESK_CO_TRY(grandchildren, child_entries(*first, level.origin, span));
  // The first grandchild decides for all children of this level whether they hold leaves, so their
  // own children need no probe.
  auto probe = co_await read_tree_child(walk.source, grandchildren.at(0).address);
  if (!probe) co_return std::unexpected(std::move(probe.error()));
  const bool leaves = !probe->header.is_list();
  if (auto handled = co_await handle_child(walk, level, 0, *first, leaves); !handled) co_return handled;
  if (level.entries.size() == 1) co_return StorageResult<void>{};
  co_return co_await walk_remaining_children(walk, level, leaves);
}

}  // namespace

Task<StorageResult<WalkOutcome>> walk_fragment_tree(DefragmentSource source, Fragment root_header,
                                                    SharedBytes root_payload, base::Sender<LeafChunk> leaves) {
  VESK_CO_TRY(entries, list_entries(root_header, root_payload));
  // The window starts wherever the first entry says, which need not be 0, so what the check really
  // tests is that the entries fill size_content from there.
  const uint64_t origin = entries.empty() ? 0 : entries.at(0).offset_content;
  if (auto covered = check_list_window(entries, origin, root_header.size_content); !covered) {
    co_return std::unexpected(std::move(covered.error()));
  }
  LeafTarget target{&leaves, source.id, origin, 0, false};
  Level root{std::move(entries), origin, root_header.size_content, 1};
  auto walking = walk_level(Walk{source, target}, std::move(root));
  auto walked = co_await std::move(walking);
  if (!walked) co_return std::unexpected(std::move(walked.error()));
  // A receiver that went away is not an error here: the outcome carries the flag and the bytes
  // sent until then.
  co_return WalkOutcome{target.emitted, target.closed};
}

}  // namespace vesk::storage

/*
 * Takes nodes out of a state tree, one alone or with its whole subtree, and tallies the files and
 * directories taken. A directory's children are discarded first, each in its own task, and each
 * child walks its own children the same way, so a directory is observed and released only after
 * everything below it has succeeded. The observers are shared by all tasks of a walk, which is why
 * the lists lock a mutex and the counters are atomic. An error stops the directories above it from
 * being observed or released, but what other tasks have already done stays done.
 */
#include "revision/scan/node_discard.h"

#include <optional>
#include <source_location>
#include <utility>

#include "base/runtime/join_set.h"
#include "error_set/convert.h"
#include "revision/node/child_walk_check.h"
#include "revision/state/node_blocks.h"
#include "revision/util/join_failure.h"

namespace vesk::revision {
namespace {

// A link counts as a file; a node with neither flag is treated as a directory, and only such a
// node has its children walked.
bool counts_as_file(NodeFlags flags) { return (flags & (node_flags::File | node_flags::Link)) != 0; }

void bump(DiscardCounterRecord& record, size_t slot) { record.slots[slot].fetch_add(1, std::memory_order_relaxed); }

// With a journal, one slot is bumped: 3 for a file, 1 for a directory. Without one, two are: 2 and
// 5 for a file, 0 and 4 for a directory. The journal and the id list lock separately, so parallel
// siblings may appear in a different order in each.
void observe(const DiscardObservers& observers, NodeId node, NodeFlags flags) {
  const bool file = counts_as_file(flags);
  if (observers.journal) {
    record_node_change(*observers.journal, node, flags);
    if (observers.discarded) observers.discarded->append(node);
    if (observers.counters) bump(*observers.counters, file ? 3 : 1);
    return;
  }
  if (!observers.counters) return;
  bump(*observers.counters, file ? 2 : 0);
  bump(*observers.counters, file ? 5 : 4);
}

// The first match wins, so the order of the tests matters: flags that satisfy both move and copy
// give 3, and delete outranks all the others. 0 means none of the four.
uint16_t journal_kind(NodeFlags flags) {
  if (has_all(flags, node_flags::StagedDelete)) return 2;
  if (has_all(flags, node_flags::StagedAdd)) return 1;
  if (has_all(flags, node_flags::StagedMove)) return 3;
  if (has_all(flags, node_flags::StagedCopy)) return 4;
  return 0;
}

// Discards every child of `directory` in parallel; their counts summed.
asio::awaitable<StateResult<DiscardCounts>> discard_children(StateRef state, StateRepositoryRef repository,
                                                             NodeId directory, NodeId first_child,
                                                             DiscardOptions options, const DiscardObservers& observers) {
  base::JoinSet<StateResult<DiscardCounts>> tasks;
  ChildWalkCheck check = ChildWalkCheck::for_directory(directory);
  // The record is a copy read before the child's task is spawned, because that task may release
  // the slot and the sibling link is still needed to go on. An empty chain spawns nothing and
  // yields zero counts.
  for (NodeId child = first_child; is_chain_node(child);) {
    VESK_CO_TRY(block, co_await get_node_block(state, *repository, node_block_of(child)));
    const Node record = block->read_node(node_slot_of(child));
    VESK_CO_TRY_VOID(check_child_parent(record, child, directory, check));
    tasks.spawn(discard_child_task(state, repository, child, options, observers));
    child = record.sibling;
  }
  DiscardCounts counts;
  std::optional<base::JoinError> failed_task;
  for (;;) {
    // Three layers: no outcome means all tasks are joined, an outcome without a value means the
    // task itself failed, and the innermost result is what the discard returned.
    auto outcome = co_await tasks.join_next();
    if (!outcome) break;
    if (!*outcome) {
      // Only the first task failure is kept while the remaining tasks are joined; a discard's own
      // error returns at once and so takes precedence over it.
      if (!failed_task) failed_task = outcome->error();
      continue;
    }
    if (!**outcome) co_return std::unexpected(std::move((*outcome)->error()));
    counts.files += (**outcome)->files;
    counts.directories += (**outcome)->directories;
  }
  if (failed_task) {
    co_return std::unexpected(error_set::trace_error_with_message<error_set::StateError>(
        join_failure_of(*failed_task), "Discard node task", std::source_location::current()));
  }
  co_return counts;
}

}  // namespace

void NodeChangeJournal::append(NodeChangeJournalEntry entry) {
  std::lock_guard guard(mutex_);
  entries_.push_back(entry);
}

// Returns a copy made under the lock, so later appends don't show in it.
std::vector<NodeChangeJournalEntry> NodeChangeJournal::entries() const {
  std::lock_guard guard(mutex_);
  return entries_;
}

// The bits are independent of the kind: modify and merge together give 3.
void record_node_change(NodeChangeJournal& journal, NodeId node, NodeFlags flags) {
  uint16_t bits = 0;
  if (has_all(flags, node_flags::StagedModify)) bits |= 1;
  if (has_all(flags, node_flags::StagedMerge)) bits |= 2;
  journal.append(NodeChangeJournalEntry{node, 0, journal_kind(flags), bits});
}

void DiscardedIds::append(NodeId node) {
  std::lock_guard guard(mutex_);
  ids_.push_back(node);
}

std::vector<NodeId> DiscardedIds::ids() const {
  std::lock_guard guard(mutex_);
  return ids_;
}

// `discarded` is filled only alongside a journal; with a null journal the walk just counts.
DiscardObservers DiscardObservers::journaled(std::shared_ptr<NodeChangeJournal> journal,
                                             std::shared_ptr<DiscardedIds> discarded,
                                             std::shared_ptr<DiscardCounterRecord> counters) {
  return DiscardObservers{std::move(journal), std::move(discarded), std::move(counters)};
}

DiscardObservers DiscardObservers::counting(std::shared_ptr<DiscardCounterRecord> counters) {
  return DiscardObservers{nullptr, nullptr, std::move(counters)};
}

asio::awaitable<StateResult<DiscardCounts>> discard_node_subtree(StateRef state, StateRepositoryRef repository,
                                                                 NodeId node, DiscardOptions options,
                                                                 DiscardObservers observers) {
  VESK_CO_TRY(block, co_await get_node_block(state, *repository, node_block_of(node)));
  const Node record = block->read_node(node_slot_of(node));
  DiscardCounts counts;
  if (options.recursive && !counts_as_file(record.flags)) {
    VESK_CO_TRY(below, co_await discard_children(state, repository, node, record.child, options, observers));
    counts = below;
  }
  // Uses the flags read at the start, and runs before the slot is released.
  observe(observers, node, record.flags);
  if (options.release) {
    change_node_block(*state, block, node_block_of(node),
                      [&](NodeBlockData& data) { data.release_node_slot(node_block_of(node), node_slot_of(node)); });
  }
  // The node adds itself to the sum from below: a directory with two files and a subdirectory
  // holding one file gives 3 files and 2 directories.
  if (counts_as_file(record.flags)) {
    ++counts.files;
  } else {
    ++counts.directories;
  }
  co_return counts;
}

// The directory's own node, its child link included, is left as it is. The empty observers record
// nothing, and they live in this frame because the walk borrows them until it is awaited to its
// end.
asio::awaitable<StateResult<void>> release_children(StateRef state, StateRepositoryRef repository, NodeId directory,
                                                    NodeId first_child) {
  const DiscardOptions options{.recursive = true, .release = true};
  const DiscardObservers observers;
  auto releasing = discard_children(std::move(state), std::move(repository), directory, first_child, options,
                                    observers);
  auto released = co_await std::move(releasing);
  if (!released) co_return std::unexpected(std::move(released.error()));
  co_return StateResult<void>{};
}

asio::awaitable<StateResult<DiscardCounts>> discard_child_task(StateRef state, StateRepositoryRef repository,
                                                               NodeId node, DiscardOptions options,
                                                               DiscardObservers observers) {
  co_return co_await discard_node_subtree(std::move(state), std::move(repository), node, options,
                                          std::move(observers));
}

asio::awaitable<StateResult<DiscardCounts>> discard_staged_delete_task(StateRef state,
                                                                       StateRepositoryRef repository, NodeId node,
                                                                       std::shared_ptr<DiscardCounterRecord> counters) {
  // Not recursive, so only this node's slot is released and the counts come to one file or one
  // directory.
  auto discarded = co_await discard_node_subtree(std::move(state), std::move(repository), node,
                                                 DiscardOptions{false, true},
                                                 DiscardObservers::counting(std::move(counters)));
  co_return forward(std::move(discarded), "Failed discarding node staged for delete");
}

}  // namespace vesk::revision

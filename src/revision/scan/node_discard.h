// Taking nodes out of a state held in memory: a node, and on request everything below it (one task
// per child), is recorded by the discard's observers and, on request, its slot is freed. Commit
// discards each node staged for deletion alone. Every task of one discard shares the state and the
// observers; records are read and freed under their block's lock, the observers take their own.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/node/node.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

struct DiscardOptions {
  bool recursive = false;  // a directory's children are discarded first, each by its own task
  bool release = false;    // the node's slot is freed in its block
};

// Nodes discarded, the node itself included: `files` counts File and Link nodes.
struct DiscardCounts {
  uint64_t files = 0;
  uint64_t directories = 0;
};

// One entry of a state's change journal: the node and what its staged mark says was done to it.
struct NodeChangeJournalEntry {
  uint32_t node = 0;
  uint32_t reserved = 0;
  uint16_t kind = 0;  // Keep 0, Add 1, Delete 2, Move 3, Copy 4
  uint16_t bits = 0;  // 1 staged modify, 2 staged merge
  friend bool operator==(const NodeChangeJournalEntry&, const NodeChangeJournalEntry&) = default;
};

class NodeChangeJournal {
 public:
  void append(NodeChangeJournalEntry entry);
  std::vector<NodeChangeJournalEntry> entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<NodeChangeJournalEntry> entries_;
};

// Appends the entry for `node` with `flags` to the journal.
void record_node_change(NodeChangeJournal& journal, NodeId node, NodeFlags flags);

// Six counters the observers add to atomically; what each slot means belongs to the caller.
struct DiscardCounterRecord {
  std::array<std::atomic<uint64_t>, 6> slots{};
};

class DiscardedIds {
 public:
  void append(NodeId node);
  std::vector<NodeId> ids() const;

 private:
  mutable std::mutex mutex_;
  std::vector<NodeId> ids_;
};

// What a discard updates per node. Journaled: the journal, the list of discarded ids, and counter
// slot 1 (directories) or 3 (files and links). Counting: slots 0 and 4 for a directory, 2 and 5 for
// a file or link.
struct DiscardObservers {
  std::shared_ptr<NodeChangeJournal> journal;  // set: journaled; unset: counting
  std::shared_ptr<DiscardedIds> discarded;
  std::shared_ptr<DiscardCounterRecord> counters;

  static DiscardObservers journaled(std::shared_ptr<NodeChangeJournal> journal,
                                    std::shared_ptr<DiscardedIds> discarded,
                                    std::shared_ptr<DiscardCounterRecord> counters);
  static DiscardObservers counting(std::shared_ptr<DiscardCounterRecord> counters);
};

asio::awaitable<StateResult<DiscardCounts>> discard_node_subtree(StateRef state, StateRepositoryRef repository,
                                                                 NodeId node, DiscardOptions options,
                                                                 DiscardObservers observers);

// Frees the slots of every node of the chain that starts at `first_child` (children of
// `directory`) and of everything below them, one task per child; `directory`'s own record is not
// read, so it may be freed already.
asio::awaitable<StateResult<void>> release_children(StateRef state, StateRepositoryRef repository, NodeId directory,
                                                    NodeId first_child);

// The body of the task that discards one child (or a subtree's top node).
asio::awaitable<StateResult<DiscardCounts>> discard_child_task(StateRef state, StateRepositoryRef repository,
                                                               NodeId node, DiscardOptions options,
                                                               DiscardObservers observers);

// Commit's discard of one node staged for deletion: not descending, slot freed, counting observers.
asio::awaitable<StateResult<DiscardCounts>> discard_staged_delete_task(StateRef state,
                                                                       StateRepositoryRef repository, NodeId node,
                                                                       std::shared_ptr<DiscardCounterRecord> counters);

}  // namespace vesk::revision

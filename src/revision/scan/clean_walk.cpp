#include "revision/scan/clean_walk.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "base/runtime/blocking.h"
#include "base/runtime/join_set.h"
#include "base/runtime/thread_budget.h"
#include "revision/node/child_walk_check.h"
#include "revision/scan/directory_scan.h"
#include "revision/scan/working_tree_scan.h"
#include "revision/state/node_blocks.h"

namespace vesk::revision {
namespace {

// The directories for the full scan the walk gathers before it hands them over.
constexpr size_t kRestHandedAtOnce = 4;
// Room for a directory's children made before they are listed: a directory of many files then
// grows its index once or twice rather than from one child up.
constexpr size_t kChildrenReserved = 64;

// Both sides' indexes of a directory, as the full scan builds them, and whether they are one
// listing of two states (`DirectoryScanState::blocks_shared`).
struct IndexesAtHand {
  ChildIndex side1;
  ChildIndex side2;
  bool blocks_shared = false;
};

// Whether `other` holds in memory a record of the directory `node` (whose record is `record`) that
// lets the two states share its listing (`lists_children_alike`).
bool lists_children_alike_at_hand(const State& other, NodeId node, const Node& record) {
  const NodeBlockRef block = node_name_block_at_hand(other, node_block_of(node));
  return block && lists_children_alike(record, block->read_node(node_slot_of(node)));
}

// Lists the children of `parent` from `id` on for as long as the chain stays in `block`, under one
// read of the block rather than one per child, and leaves `id` at the first child past that run;
// false when a child fails its checks.
bool list_block_run(const NodeBlock& block, NodeId parent, ChildWalkCheck& check, NodeId& id,
                    std::vector<NodeEntry>& entries) {
  const uint64_t number = node_block_of(id);
  return block.with_read([&](const NodeBlockData& data) {
    for (; is_chain_node(id) && node_block_of(id) == number;) {
      const Node child = data.node(node_slot_of(id));
      if (!check_child_parent(child, id, parent, check)) return false;
      if (!has_all(child.flags, node_flags::StagedDelete)) entries.push_back(NodeEntry{child.name_hash, id});
      id = child.sibling;
    }
    return true;
  });
}

// The side's children of its plain directory node by name hash, staged deletions left out, sorted,
// as the full scan lists them, when every block on the way is in memory with its names (or, with a
// `twin` state, is one the side shares with it, copied from it) and, for `other` (another state),
// every block that holds a child holds the same nodes there (or nodes alike but for the marks of the
// working tree, `node_blocks_alike_at_hand`), and the directory's own record there has the same first
// child; none otherwise, and when the chain fails its checks: the full scan then
// reads the blocks and reports what fails. A block on the way that is not in memory goes to
// `missing`, when given.
std::optional<ChildIndex> child_index_at_hand(const ScanSide& side, const State* other, const State* twin,
                                              std::optional<uint64_t>* missing = nullptr) {
  if (!is_chain_node(side.node)) return std::nullopt;
  State& state = *side.handles.state;
  uint64_t number = node_block_of(side.node);
  NodeBlockRef block = node_name_block_at_hand_or_twin(state, twin, number);
  if (!block) {
    if (missing) *missing = number;
    return std::nullopt;
  }
  const Node record = block->read_node(node_slot_of(side.node));
  if (record.flags & (node_flags::File | node_flags::Link)) return std::nullopt;
  // The block last found to hold the same nodes in `other`; a child in the directory's own block is
  // shared only when that block is.
  std::optional<uint64_t> alike;
  if (other) {
    if (node_blocks_alike_at_hand(state, *other, number)) {
      alike = number;
    } else if (!lists_children_alike_at_hand(*other, side.node, record)) {
      return std::nullopt;
    }
  }
  ChildIndex index{side.handles, {}};
  index.entries.reserve(kChildrenReserved);
  ChildWalkCheck check = ChildWalkCheck::for_directory(side.node);
  for (NodeId id = record.child; is_chain_node(id);) {
    if (number != node_block_of(id)) {
      number = node_block_of(id);
      block = node_name_block_at_hand_or_twin(state, twin, number);
      if (!block) {
        if (missing) *missing = number;
        return std::nullopt;
      }
    }
    if (other && alike != number) {
      if (!node_blocks_alike_at_hand(state, *other, number)) return std::nullopt;
      alike = number;
    }
    if (!list_block_run(*block, side.node, check, id, index.entries)) return std::nullopt;
  }
  sort_entries_by_name_hash(index.entries);
  return index;
}

// Both indexes of a directory entered at once, as the full scan builds them: one listing for one
// node of one state, or of two states of one repository whose blocks of the directory and its
// children hold the same nodes; else each side's own, of a plain directory node.
std::optional<IndexesAtHand> indexes_at_hand(const ScanContext& context) {
  const ScanSide& side1 = context.side1;
  const ScanSide& side2 = context.side2;
  const bool same_state = side1.handles.state == side2.handles.state;
  const bool one_node = side1.node == side2.node && side1.path == side2.path &&
                        side1.handles.repository == side2.handles.repository;
  if (one_node) {
    std::optional<ChildIndex> index1 =
        child_index_at_hand(side1, same_state ? nullptr : side2.handles.state.get(), nullptr);
    if (index1) {
      ChildIndex index2{side2.handles, index1->entries};
      return IndexesAtHand{std::move(*index1), std::move(index2), !same_state};
    }
    if (same_state) return std::nullopt;
  }
  std::optional<ChildIndex> index1 = child_index_at_hand(side1, nullptr, nullptr);
  if (!index1) return std::nullopt;
  std::optional<ChildIndex> index2 = child_index_at_hand(side2, nullptr, side2_twin(context));
  if (!index2) return std::nullopt;
  return IndexesAtHand{std::move(*index1), std::move(*index2), false};
}

// What the walk of one directory gives: its changes and counters and its subdirectories to walk, or
// the directory itself, left to the full scan.
struct Walked {
  ScanResult result;
  std::vector<ScanContext> below;
  std::optional<ScanContext> rest;
  bool blocks_missing = false;  // the rest's node blocks were not in memory
};

// The directory for the full scan, with `listing` as its listing when it has one and a listing slot
// is free (it then needs its parent no longer), else with `parent` to list it again.
Walked hand_over(ScanContext& directory, HeldDirectory parent, std::optional<PathStatus> listing) {
  std::optional<base::SemaphorePermit> slot;
  if (listing && directory.listing_slots) slot = directory.listing_slots->try_acquire(1);
  if (listing && (!directory.listing_slots || slot)) {
    base::SemaphorePermit permit = slot ? std::move(*slot) : base::SemaphorePermit();
    directory.listed_ahead = std::make_shared<ListedAhead>(ListedAhead{std::move(*listing), std::move(permit)});
  } else {
    directory.parent_directory = std::move(parent);
  }
  return Walked{{}, {}, std::move(directory)};
}

// A directory whose blocks are not in memory is given back before it is listed (`blocks_missing`):
// the walk tries it again once the rest is walked, and then leaves it to the full scan, which reads
// the blocks (or waits for the preload reading them) and lists the directory itself.
Walked walk_directory(ScanContext& directory) {
  const std::optional<IndexesAtHand> indexes = indexes_at_hand(directory);
  if (!indexes) return Walked{{}, {}, std::move(directory), true};
  HeldDirectory parent = directory.parent_directory;
  std::optional<WalkLocation> location = walk_location_of(directory);
  if (!location) return hand_over(directory, std::move(parent), std::nullopt);
  PathStatus status = stat_and_let_go(*location, directory.directory_holds);
  auto* listed = std::get_if<DirectoryStatus>(&status);
  if (!listed) return hand_over(directory, std::move(parent), std::move(status));
  const WalkAncestry outer = directory.ancestry;
  directory.ancestry = outer.entered(listed->metadata);
  std::optional<SettledAtOnce> settled = settle_directory_at_once(
      directory, listed->entries, indexes->side1, indexes->side2, indexes->blocks_shared, listed->held);
  if (!settled) {
    directory.ancestry = outer;
    return hand_over(directory, std::move(parent), std::move(status));
  }
  return Walked{std::move(settled->result), std::move(settled->below), std::nullopt};
}

// Why the lead's walk returned: everything is walked, directories wait for the full scan, or
// directories put aside for their blocks wait for them to be read, while no directory is left for
// the lead to walk (other jobs may still walk theirs meanwhile).
enum class LeadEnd : uint8_t { Walked, HandOver, ReadBlocks };

// The first block that `child_index_at_hand` needs for the side's directory (the one of its node,
// then those its children lie in) and that is neither in memory with its names nor to be copied from
// `twin`; none when every one is at hand, or when the chain fails its checks on the way (the walk
// then leaves the directory to the full scan, which reports that).
std::optional<uint64_t> first_block_not_at_hand(const ScanSide& side, const State* twin) {
  std::optional<uint64_t> missing;
  static_cast<void>(child_index_at_hand(side, nullptr, twin, &missing));
  return missing;
}

asio::awaitable<void> read_block_with_names(StateRef state, StateRepositoryRef states, uint64_t number) {
  auto read = co_await read_node_name_entry(std::move(state), *states, number);
  static_cast<void>(read);
}

// Reads, all at once, the blocks the directories put aside need on either side, in rounds while
// their chains lead into blocks not read yet. A block is read once: one that cannot be read stays
// missing, and its directory goes to the full scan.
asio::awaitable<void> read_blocks_of(const std::vector<ScanContext>& directories) {
  std::set<std::pair<const State*, uint64_t>> asked;
  for (;;) {
    base::JoinSet<void> reads;
    for (const ScanContext& directory : directories) {
      for (const ScanSide* side : {&directory.side1, &directory.side2}) {
        const State* twin = side == &directory.side2 ? side2_twin(directory) : nullptr;
        const std::optional<uint64_t> missing = first_block_not_at_hand(*side, twin);
        if (!missing || !asked.emplace(side->handles.state.get(), *missing).second) continue;
        reads.spawn(read_block_with_names(side->handles.state, side->handles.states, *missing));
      }
    }
    if (reads.empty()) co_return;
    for (;;) {
      auto joined = co_await reads.join_next();
      if (!joined) break;
    }
  }
}

// The directories still to walk. Each job walks a run of them on a stack of its own, the one pushed
// last first, so that it goes deep before it goes wide and holds few directories open, and takes the
// walk's lock only to take a directory from the shared stack, to give the full scan a directory, to
// share directories and at the end of its run: a lock taken per directory by every job made the jobs
// wait on each other, and each wait costs a sleep and a wake-up. While the shared stack is empty or
// another job could take work (a job may still start, or the lead waits), a job with more than one
// directory of its own moves the ones it would walk last to the shared stack. Siblings are pushed so
// that the one of the lowest side-1 node is taken first: the walk then meets the tree's node blocks
// in the order the scan's preload loads them, behind it rather than ahead of it; one met ahead of it
// waits until nothing else is left, and is walked once more. The job its caller awaits walks until
// nothing is left and no other job walks, or until directories wait to be handed over to the full
// scan; each further job walks until nothing is left.
class CleanWalk {
 public:
  explicit CleanWalk(std::vector<ScanContext> directories)
      : most_jobs_(std::max<uint64_t>(1, base::compute_thread_budget().worker)) {
    push_in_order(waiting_, directories, false);
    update_wants_work();
    note_shared();
  }

  // Walked once nothing is left to walk and no job walks; HandOver when directories for the full
  // scan wait: a few of them, so that their scans start while the walk goes on, or any while this
  // job would only wait; ReadBlocks when nothing is left for this job to walk but directories put
  // aside for their blocks: they are read while the other jobs go on, rather than after them.
  LeadEnd lead(const std::shared_ptr<CleanWalk>& self) {
    std::unique_lock guard(lock_);
    for (;;) {
      if (rest_.size() >= kRestHandedAtOnce) return LeadEnd::HandOver;
      if (!waiting_.empty()) {
        start_helpers(self);
        walk_run(guard, self, true);
      } else if (!deferred_.empty()) {
        return LeadEnd::ReadBlocks;
      } else if (walking_ == 0) {
        return LeadEnd::Walked;
      } else if (!rest_.empty()) {
        return LeadEnd::HandOver;
      } else {
        lead_waits_ = true;
        update_wants_work();
        changed_.wait(guard);
        // Awake, the lead sees everything the others did: a wake-up still due would find it busy,
        // or waiting again for something later.
        lead_waits_ = false;
        lead_due_ = false;
        update_wants_work();
      }
    }
  }

  // The directories put aside for their blocks, taken as the lead returns for them (`LeadEnd::ReadBlocks`).
  std::vector<ScanContext> take_deferred() {
    std::lock_guard guard(lock_);
    return std::exchange(deferred_, {});
  }

  // Walks the directories put aside once more, their blocks read; any still without its blocks
  // then goes to the full scan.
  void retry_deferred(std::vector<ScanContext> deferred) {
    std::lock_guard guard(lock_);
    push_in_order(waiting_, deferred, true);
    note_shared();
  }

  std::vector<ScanContext> take_rest() {
    std::lock_guard guard(lock_);
    std::vector<ScanContext> rest = std::exchange(rest_, {});
    rest_count_.store(0, std::memory_order_relaxed);
    return rest;
  }

  ScanResult take_walked() {
    std::lock_guard guard(lock_);
    return std::exchange(walked_, {});
  }

 private:
  struct Waiting {
    ScanContext directory;
    bool retried = false;  // deferred once for its blocks
  };

  // A job's run: its own directories still to walk (the last one next), and what it walked that
  // the walk has not counted yet.
  struct Run {
    std::vector<Waiting> own;
    ScanResult walked;
    std::vector<ScanContext> deferred;
  };

  void help(const std::shared_ptr<CleanWalk>& self) {
    std::unique_lock guard(lock_);
    while (!waiting_.empty()) walk_run(guard, self, false);
    --jobs_;
    update_wants_work();
    wake_lead(guard);
  }

  // Takes the last waiting directory and walks it and what lies below it as one run, with the lock
  // let go but for the steps that share what the run found; the lock is held again on return. The
  // lead's run ends early, its directories shared, once enough directories wait for the full scan.
  void walk_run(std::unique_lock<std::mutex>& guard, const std::shared_ptr<CleanWalk>& self, bool leads) {
    Run run;
    run.own.push_back(std::move(waiting_.back()));
    waiting_.pop_back();
    note_shared();
    ++walking_;
    wake_lead(guard);
    while (!run.own.empty()) {
      if (leads && rest_count_.load(std::memory_order_relaxed) >= kRestHandedAtOnce) break;
      walk_own_next(guard, run);
      if (run.own.size() > 1 && (wants_work_.load(std::memory_order_relaxed) ||
                                 shared_count_.load(std::memory_order_relaxed) == 0)) {
        share(guard, self, run);
      }
    }
    guard.lock();
    --walking_;
    publish(run);
    push_back_all(run.own);
    note_shared();
    if (lead_waits_ && (!waiting_.empty() || walking_ == 0)) lead_due_ = true;
  }

  // Walks the run's next directory, without the lock but to hand it to the full scan.
  void walk_own_next(std::unique_lock<std::mutex>& guard, Run& run) {
    ScanContext directory = std::move(run.own.back().directory);
    const bool retried = run.own.back().retried;
    run.own.pop_back();
    Walked walked;
    try {
      walked = walk_directory(directory);
    } catch (...) {
      // Nothing of the directory was counted: the full scan takes it whole, and no job waits for
      // one that will never end.
      walked = Walked{{}, {}, std::move(directory)};
    }
    run.walked.counters.add(walked.result.counters);
    std::move(walked.result.changes.begin(), walked.result.changes.end(), std::back_inserter(run.walked.changes));
    push_in_order(run.own, walked.below, false);
    if (!walked.rest) return;
    if (walked.blocks_missing && !retried) {
      // Listed by its full path when retried, so that its parent is not held open meanwhile.
      walked.rest->parent_directory.reset();
      run.deferred.push_back(std::move(*walked.rest));
      return;
    }
    guard.lock();
    rest_.push_back(std::move(*walked.rest));
    rest_count_.store(rest_.size(), std::memory_order_relaxed);
    if (lead_waits_) lead_due_ = true;
    wake_lead(guard);
  }

  // Starts a job for each directory on the shared stack but the one the lead takes next, as long as
  // more jobs may run; call with the lock held. Directories given back to the walk (those put aside,
  // their blocks read) are shared from the start: a run shares its own directories only once it has
  // more than one, and the lead would otherwise walk a stack of small directories alone.
  void start_helpers(const std::shared_ptr<CleanWalk>& self) {
    for (size_t spare = waiting_.size() - 1; spare > 0 && jobs_ < most_jobs_; --spare) {
      ++jobs_;
      base::spawn_blocking([self] { self->help(self); });
    }
    update_wants_work();
  }

  // Moves the first half of the run's own directories (those it would walk last) to the shared
  // stack, and starts one more job for them or wakes the lead where one may start or the lead waits.
  // Called too whenever the shared stack is empty, so that a job whose run ends finds more there
  // rather than ending, only for one to start again for the next directories shared.
  void share(std::unique_lock<std::mutex>& guard, const std::shared_ptr<CleanWalk>& self, Run& run) {
    const size_t shared = run.own.size() / 2;
    guard.lock();
    for (size_t i = 0; i < shared; ++i) waiting_.push_back(std::move(run.own[i]));
    run.own.erase(run.own.begin(), run.own.begin() + static_cast<std::ptrdiff_t>(shared));
    note_shared();
    const bool start = jobs_ < most_jobs_;
    if (start) ++jobs_;
    update_wants_work();
    if (lead_waits_) lead_due_ = true;
    wake_lead(guard);
    if (start) base::spawn_blocking([self] { self->help(self); });
  }

  // Counts what the run walked and keeps its deferred directories; call with the lock held.
  void publish(Run& run) {
    walked_.counters.add(run.walked.counters);
    std::move(run.walked.changes.begin(), run.walked.changes.end(), std::back_inserter(walked_.changes));
    std::move(run.deferred.begin(), run.deferred.end(), std::back_inserter(deferred_));
  }

  // Puts the directories of a run ended early back on the shared stack, in their order.
  void push_back_all(std::vector<Waiting>& own) {
    for (Waiting& waiting : own) waiting_.push_back(std::move(waiting));
  }

  // Call with the lock held whenever the shared stack changes.
  void note_shared() { shared_count_.store(waiting_.size(), std::memory_order_relaxed); }

  // Whether a job with directories to spare gives some of them away; call with the lock held.
  void update_wants_work() { wants_work_.store(lead_waits_ || jobs_ < most_jobs_, std::memory_order_relaxed); }

  // Lets the lock go and wakes the lead if what a job did since it began to wait gave it work: woken
  // with the lock held, it would only wait again for the lock.
  void wake_lead(std::unique_lock<std::mutex>& guard) {
    const bool wake = std::exchange(lead_due_, false);
    guard.unlock();
    if (wake) changed_.notify_one();
  }

  // Pushes `directories` onto `stack`, the one of the lowest side-1 node last; `retried` when they
  // were deferred. A job's own stack is pushed without the lock, so that the others do not wait for
  // the sort.
  static void push_in_order(std::vector<Waiting>& stack, std::vector<ScanContext>& directories, bool retried) {
    std::sort(directories.begin(), directories.end(),
              [](const ScanContext& a, const ScanContext& b) { return a.side1.node > b.side1.node; });
    for (ScanContext& directory : directories) stack.push_back(Waiting{std::move(directory), retried});
  }

  std::mutex lock_;
  std::condition_variable changed_;  // the lead waits on it while others walk
  std::vector<Waiting> waiting_;     // the shared stack
  std::vector<ScanContext> deferred_;  // met before the preload had read their blocks
  std::vector<ScanContext> rest_;
  ScanResult walked_;  // the changes and counters of the runs ended
  uint64_t walking_ = 0;  // runs under way
  uint64_t jobs_ = 1;     // the lead and the further jobs started that have not ended
  const uint64_t most_jobs_;
  bool lead_waits_ = false;  // the lead waits on `changed_`
  bool lead_due_ = false;    // and is to be woken as the lock is let go next
  // Read by the jobs between directories without the lock, written under it: a hint, the walk's
  // end waits for every run under way all the same.
  std::atomic<bool> wants_work_{false};     // lead_waits_ or one more job may start
  std::atomic<size_t> rest_count_{0};       // rest_.size()
  std::atomic<size_t> shared_count_{0};     // waiting_.size()
};

}  // namespace

bool walks_clean_subtrees(const ScanContext& context) {
  return node_block_count(*context.side1.handles.state) <= kRecentNodeBlocks &&
         node_block_count(*context.side2.handles.state) <= kRecentNodeBlocks;
}

asio::awaitable<ScanResult> walk_clean_subtrees(std::vector<ScanContext> directories,
                                              std::function<void(ScanContext)> hand_over) {
  auto walk = std::make_shared<CleanWalk>(std::move(directories));
  for (;;) {
    auto lead = [walk] { return walk->lead(walk); };
    const LeadEnd end = co_await base::run_blocking(std::move(lead));
    for (ScanContext& rest : walk->take_rest()) hand_over(std::move(rest));
    if (end == LeadEnd::Walked) break;
    if (end != LeadEnd::ReadBlocks) continue;
    // While the other jobs walk on, the blocks of the directories put aside are read: those the
    // preload had not reached yet, and those of side 2 that it left to be copied from side 1 but
    // that side 1 has changed since (a file of theirs marked modified), which nothing else reads.
    std::vector<ScanContext> deferred = walk->take_deferred();
    co_await read_blocks_of(deferred);
    walk->retry_deferred(std::move(deferred));
  }
  co_return walk->take_walked();
}

}  // namespace vesk::revision

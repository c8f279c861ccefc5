/*
 * Looks for the newest revision two branch heads share, in stages that each take the previous
 * result as their floor. choose_merge_base reads both ancestry stacks, match_branch_stacks turns
 * them into two start revisions and a lower bound, find_common_base_revision scans the histories
 * from there, and walk_previous_merges follows merge parents from the heads to raise the result.
 * An all-zero address stands for no revision throughout. The concurrent merge walks share one
 * table of visited revisions and one best ancestor, both guarded by locks.
 */
#include "revision/branch/merge_base.h"

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/log/log.h"
#include "base/runtime/join_set.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/branch/branch_resolution.h"
#include "revision/branch/remote_branch.h"
#include "revision/content/state_content_access.h"
#include "revision/history/revision_state_history.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/state.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

using error_set::BranchError;

constexpr std::string_view kMergeBaseTarget = "vesk_revision::branch";

std::string hex(const base::Address& address) { return base::address32_to_hex_string(address); }
std::string hex(const base::Id16& id) { return base::id16_to_hex_string(id); }
bool is_zero(const base::Address& address) { return address == base::Address{}; }

// Drops the error of a failed load and gives an empty optional, so callers treat an unreadable
// state as the end of a line or an unknown number, not as a failure. The states view is kept in a
// local so that it stays alive while the load is suspended.
asio::awaitable<std::optional<StateRef>> load_state(const RepositoryRef& repository, base::Address address) {
  StateRepositoryRef states = repository_states(repository);
  auto loaded = co_await deserialize_state(address, *states);
  if (!loaded) co_return std::nullopt;
  co_return std::move(*loaded);
}

// One side's history, newest first. `done` says the line is not to be extended again, because it
// reached the given base, a low enough revision number or the end of what can be read.
struct HistoryLine {
  std::vector<base::Address> entries;
  bool done = false;
};

// Fills a line whose first batch was empty by following parents from `start` (not itself added).
asio::awaitable<void> walk_parents_locally(const RepositoryRef& repository, HistoryLine& line, base::Address start,
                                           base::Address given_base, uint64_t base_number) {
  auto state = co_await load_state(repository, start);
  if (!state) co_return;
  size_t added = 0;
  for (;;) {
    const base::Address parent = state_parent(**state);
    // A zero parent, the given base or the parent limit ends the walk with `done` still false, so
    // the search may yet extend the line by a batch. With base number 40 and parents numbered 42,
    // 41 and 40, all three are added and the last sets `done`, unless the one numbered 40 is the
    // given base itself, which is not added.
    if (is_zero(parent) || parent == given_base || added >= kMaxLocalWalkParents || line.done) co_return;
    line.entries.push_back(parent);
    ++added;
    // The parent is added before its state is loaded, so a revision that cannot be read still
    // takes part in the comparison, which needs only its address.
    auto parent_state = co_await load_state(repository, parent);
    if (!parent_state) {
      line.done = true;
      co_return;
    }
    if (state_revision_number(**parent_state) <= base_number) line.done = true;
    state = std::move(parent_state);
  }
}

// Grow means that no shared entry was met and at least one side may still be extended.
enum class ScanOutcome { Found, BothDone, Grow };

// One pass over both lines; `found` is set when an entry is shared.
ScanOutcome scan_lines(HistoryLine& source, HistoryLine& target, const base::Address& given_base,
                       std::optional<RevisionDivergence>& found) {
  // Source entries are tried newest first, so a hit is the first source entry that the target line
  // also holds. With source A, B, C and target X, Y, B, C, neither done, A matches nothing and B
  // matches at j = 2, which gives {B, 1, 2}.
  for (size_t i = 0; i < source.entries.size(); ++i) {
    const base::Address& s = source.entries[i];
    for (size_t j = 0; j < target.entries.size(); ++j) {
      const base::Address& t = target.entries[j];
      if (s == t) {
        found = RevisionDivergence{s, i, j};
        return ScanOutcome::Found;
      }
      // Target entries behind the given base lie below the floor and are not compared. The
      // equality test comes first, so the given base can itself be the match when both lines hold
      // it.
      if (t == given_base || is_zero(t)) {
        target.done = true;
        break;
      }
    }
    // Tested after the inner loop, so the given base in the source line is first compared with the
    // target entries. If only the source is done, the target line still has to grow.
    if (s == given_base || is_zero(s)) {
      source.done = true;
      return target.done ? ScanOutcome::BothDone : ScanOutcome::Grow;
    }
    if (source.done && target.done) return ScanOutcome::BothDone;
  }
  return source.done && target.done ? ScanOutcome::BothDone : ScanOutcome::Grow;
}

bool can_grow(const HistoryLine& line) { return line.entries.size() < kMaxHistoryDepth && !line.done; }

// Which sides have marked a revision. Sharded, each shard behind its own lock, keyed with a seed
// drawn per walk so that no input can pile revisions into one shard.
class VisitedRevisions {
 public:
  // What the table held before this visit: whether the same side, or the opposite one, had marked
  // the revision.
  struct Mark {
    bool already_mine = false;
    bool other_side = false;
  };

  VisitedRevisions() : seed_(std::random_device{}()) {}

  // Reads and sets under one lock, so when both sides reach a revision at once, exactly one of
  // them sees the other's mark. `side` must be 0 or 1, since it indexes the pair. If side 0 marks
  // R first it gets {false, false}, side 1 then gets {false, true}, and a second visit by side 0
  // gets {true, true}.
  Mark mark(const base::Address& address, int side) {
    Shard& shard = shards_[shard_of(address)];
    std::lock_guard lock(shard.mutex);
    std::array<bool, 2>& seen = shard.seen[address];
    Mark mark{seen[side], seen[1 - side]};
    seen[side] = true;
    return mark;
  }

 private:
  static constexpr size_t kShards = 16;
  // Hashes by bytes 0 to 7, while shard_of reads bytes 8 to 15, so entries that land in one shard
  // do not for that reason share hash bits inside its map.
  struct AddressHash {
    size_t operator()(const base::Address& address) const {
      uint64_t value = 0;
      std::memcpy(&value, address.bytes.data(), sizeof value);
      return static_cast<size_t>(value);
    }
  };
  struct Shard {
    std::mutex mutex;
    std::unordered_map<base::Address, std::array<bool, 2>, AddressHash> seen;
  };
  size_t shard_of(const base::Address& address) const {
    uint64_t value = 0;
    std::memcpy(&value, address.bytes.data() + 8, sizeof value);
    return static_cast<size_t>((value ^ seed_) % kShards);
  }

  const uint64_t seed_;
  std::array<Shard, kShards> shards_;
};

// The best common ancestor known: the newest by revision number; on a tie the first one recorded.
class BestAncestor {
 public:
  BestAncestor(uint64_t number, base::Address address) : number_(number), address_(address) {}

  void offer(uint64_t number, const base::Address& address) {
    std::lock_guard lock(mutex_);
    // Number and address change together under the lock, and the number only rises from the
    // base's. A walker that reads a number just before it is raised therefore walks a little too
    // far, but does not stop too early.
    if (number > number_) {
      number_ = number;
      address_ = address;
    }
  }
  uint64_t number() const {
    std::lock_guard lock(mutex_);
    return number_;
  }
  base::Address address() const {
    std::lock_guard lock(mutex_);
    return address_;
  }

 private:
  mutable std::mutex mutex_;
  uint64_t number_;
  base::Address address_;
};

// State common to both walks and all their sub-walks, owned through a shared_ptr that each
// coroutine holds by value. Seeding `best` with the stop revision makes that the result when
// nothing newer is offered.
struct WalkShared {
  WalkShared(RepositoryRef repository, base::Address stop, uint64_t stop_number)
      : repository(std::move(repository)), stop(stop), best(stop_number, stop) {}

  RepositoryRef repository;
  base::Address stop;
  VisitedRevisions visited;
  BestAncestor best;
};

// Follows first parents in a loop and hands each merge parent to a sub-walk with the same side
// number, so a side covers everything its head has merged. A revision the other side has marked is
// an ancestor of both heads; it is offered and not followed further, because its own ancestors
// cannot be better candidates.
asio::awaitable<void> walk_merge_history(std::shared_ptr<WalkShared> shared, base::Address start, int side) {
  base::JoinSet<void> sub_walks;
  base::Address current = start;
  while (!is_zero(current)) {
    auto state = co_await load_state(shared->repository, current);
    if (!state) {
      VESK_LOG_WARN(kMergeBaseTarget, "Could not deserialize state for {} - aborting walk", hex(current));
      break;
    }
    const uint64_t number = state_revision_number(**state);
    // Marking comes before the tests that end the walk, so the revision at which this side stops
    // is still visible to the other side.
    const VisitedRevisions::Mark mark = shared->visited.mark(current, side);
    // This side came here before by another path, and that walk covers the ancestors; going on
    // would repeat it.
    if (mark.already_mine) break;
    if (mark.other_side) {
      shared->best.offer(number, current);
      break;
    }
    // Relies on parents having lower numbers than their children: with the best at 70, a walk that
    // arrives at 68 can find nothing better and stops.
    if (number <= shared->best.number()) break;
    if (current == shared->stop) break;
    const base::Address merge_parent = state_merge_parent(**state);
    if (!is_zero(merge_parent)) sub_walks.spawn(walk_merge_history(shared, merge_parent, side));
    current = state_parent(**state);
  }
  // The breaks above lead here too, so a walk ends only after its sub-walks have ended, and
  // joining the two root walks waits for the whole tree.
  co_await sub_walks.join_all();
}

std::string stack_debug_text(const std::vector<BranchStackEntry>& stack) {
  std::string text = "[";
  for (size_t i = 0; i < stack.size(); ++i) {
    if (i > 0) text += ", ";
    text += "BranchStackEntry { branch_point: " + hex(stack[i].branch_point) + ", parent: " + hex(stack[i].parent) +
            " }";
  }
  return text + "]";
}

// The stack of a branch from its local metadata, else from the server's record; empty when neither
// can be had.
asio::awaitable<std::vector<BranchStackEntry>> load_branch_stack(const RepositoryRef& repository, base::Id16 branch,
                                                                 std::string_view side) {
  auto local = co_await sync_branch_metadata(repository, branch);
  // Local metadata wins even when its stack is empty; the server is asked only when the local read
  // fails.
  if (local) {
    std::vector<BranchStackEntry> stack = read_branch_stack(*local);
    VESK_LOG_DEBUG(kMergeBaseTarget, "Loaded local metadata for {} branch {}, found stack {}", side, hex(branch),
                   stack_debug_text(stack));
    co_return stack;
  }
  auto connection = co_await get_remote_connection(*repository);
  if (!connection) {
    VESK_LOG_DEBUG(kMergeBaseTarget, "No local {} branch metadata available and have no remote", side);
    co_return std::vector<BranchStackEntry>{};
  }
  auto record = co_await fetch_remote_branch(std::move(*connection), repository->repository_id(), branch);
  // A failed fetch and a record that cannot be decoded both fall through to the empty stack, so
  // the caller sees unknown ancestry as no ancestry.
  if (record) {
    auto remote = co_await decode_branch_metadata(repository, record->metadata);
    if (remote) {
      std::vector<BranchStackEntry> stack = read_branch_stack(*remote);
      VESK_LOG_DEBUG(kMergeBaseTarget, "Loaded remote metadata for {} branch {}, found stack {}", side, hex(branch),
                     stack_debug_text(stack));
      co_return stack;
    }
  }
  VESK_LOG_DEBUG(kMergeBaseTarget, "No local or remote {} branch metadata available", side);
  co_return std::vector<BranchStackEntry>{};
}

// The older (by revision number) of the two branch points that follow a shared parent; the target's
// on a tie, the source's when either state cannot be loaded.
asio::awaitable<base::Address> older_branch_point(const RepositoryRef& repository, base::Address from_source,
                                                  base::Address from_target) {
  if (from_source == from_target) co_return from_source;
  auto source_state = co_await load_state(repository, from_source);
  auto target_state = co_await load_state(repository, from_target);
  if (!source_state || !target_state) co_return from_source;
  // Source point numbered 12 and target point numbered 15 give the source's; 15 and 15 give the
  // target's.
  co_return state_revision_number(**source_state) < state_revision_number(**target_state) ? from_source : from_target;
}

// Zero for an empty stack, so callers can pass the result on as the given base without a test of
// their own.
base::Address first_branch_point(const std::vector<BranchStackEntry>& stack) {
  return stack.empty() ? base::Address{} : stack.front().branch_point;
}

}  // namespace

std::string revision_divergence_debug_text(const RevisionDivergence& divergence) {
  return "RevisionDivergence { base_revision: " + hex(divergence.base_revision) +
         ", self_distance: " + std::to_string(divergence.self_distance) +
         ", other_distance: " + std::to_string(divergence.other_distance) + " }";
}

asio::awaitable<bool> extend_history_line(RepositoryRef repository, std::vector<base::Address>& line,
                                          base::Address given_base, uint64_t base_number) {
  const base::Address start = line.empty() ? given_base : line.back();
  std::vector<base::Address> batch = co_await query_revision_state_history(repository, start);
  if (batch.empty()) co_return true;
  // One load judges the whole batch, as its last entry is the oldest. With base number 40, a batch
  // that ends at 36 is not added at all, while one that ends at 40 is kept.
  auto last = co_await load_state(repository, batch.back());
  if (!last || state_revision_number(**last) < base_number) co_return true;
  line.insert(line.end(), batch.begin(), batch.end());
  co_return false;
}

asio::awaitable<BranchResult<RevisionDivergence>> find_common_base_revision(RepositoryRef repository,
                                                                            base::Address source,
                                                                            base::Address target,
                                                                            base::Address given_base) {
  VESK_LOG_DEBUG(kMergeBaseTarget, "Find base revision from {} and {} with given base {}", hex(source), hex(target),
                 hex(given_base));
  StateRepositoryRef states = repository_states(repository);
  // Loaded directly and not through load_state because the error must reach the caller: without
  // the base's number the search has no lower bound.
  auto base_state = co_await deserialize_state(given_base, *states);
  if (!base_state) {
    co_return std::unexpected(error_set::forward_failure<BranchError>(
        std::move(base_state.error()), "Failed to deserialize base revision state", std::source_location::current()));
  }
  const uint64_t base_number = state_revision_number(**base_state);

  HistoryLine source_line;
  HistoryLine target_line;
  VESK_LOG_DEBUG(kMergeBaseTarget, "Batch fetch history from {}", hex(source));
  source_line.entries = co_await query_revision_state_history(repository, source);
  if (source_line.entries.empty()) {
    co_await walk_parents_locally(repository, source_line, source, given_base, base_number);
  }
  VESK_LOG_DEBUG(kMergeBaseTarget, "Batch fetch history from {}", hex(target));
  target_line.entries = co_await query_revision_state_history(repository, target);
  if (target_line.entries.empty()) {
    VESK_LOG_DEBUG(kMergeBaseTarget, "Found no revision from target, local walk");
    co_await walk_parents_locally(repository, target_line, target, given_base, base_number);
  }

  for (;;) {
    std::optional<RevisionDivergence> found;
    // Each round scans both lines from the start again, since an entry just added to one line may
    // equal an old entry of the other.
    const ScanOutcome outcome = scan_lines(source_line, target_line, given_base, found);
    if (outcome == ScanOutcome::Found) {
      VESK_LOG_DEBUG(kMergeBaseTarget, "Found base revision {}", revision_divergence_debug_text(*found));
      co_return *found;
    }
    if (outcome == ScanOutcome::BothDone) {
      VESK_LOG_DEBUG(kMergeBaseTarget, "Both history lines reached base revision or revision number");
      // The distances are here the line lengths, not positions of the base: 7 source and 4 target
      // entries give {given_base, 7, 4}.
      co_return RevisionDivergence{given_base, source_line.entries.size(), target_line.entries.size()};
    }
    if (!can_grow(source_line) && !can_grow(target_line)) {
      VESK_LOG_WARN(kMergeBaseTarget,
                    "Reached maximum history depth of {} without finding common base revision, fall back to common "
                    "branch point {}",
                    kMaxHistoryDepth, hex(given_base));
      co_return RevisionDivergence{given_base, 0, 0};
    }
    // Each extension either adds at least one entry or sets `done`, so every round brings a line
    // nearer to its limit and the loop ends.
    if (!source_line.done) {
      source_line.done = co_await extend_history_line(repository, source_line.entries, given_base, base_number);
    }
    if (!target_line.done) {
      target_line.done = co_await extend_history_line(repository, target_line.entries, given_base, base_number);
    }
  }
}

asio::awaitable<StackMatch> match_branch_stacks(RepositoryRef repository, base::Id16 source_id,
                                                base::Address source, const std::vector<BranchStackEntry>& source_stack,
                                                base::Id16 target_id, base::Address target,
                                                const std::vector<BranchStackEntry>& target_stack) {
  // The target is an ancestor of the source. If the source left it at R5 and the target's head is
  // now R9, the search runs from R5 and R9, with the target's own first branch point as the floor.
  for (const BranchStackEntry& s : source_stack) {
    if (s.parent == target_id) co_return StackMatch{s.branch_point, target, first_branch_point(target_stack)};
  }
  for (size_t j = 0; j < target_stack.size(); ++j) {
    const BranchStackEntry& t = target_stack[j];
    // The mirror case, where the target came from the source. A zero source head offers nothing to
    // search from, so the next target entry is tried.
    if (t.parent == source_id) {
      if (!is_zero(source)) co_return StackMatch{source, t.branch_point, first_branch_point(source_stack)};
      continue;
    }
    // Neither branch is this entry's parent, so look for a shared one. With source parents B, M
    // and target parents C, M, C finds no partner and M matches at i = 1 and j = 1.
    for (size_t i = 0; i < source_stack.size(); ++i) {
      const BranchStackEntry& s = source_stack[i];
      if (s.parent != t.parent) continue;
      if (is_zero(s.branch_point)) break;
      StackMatch match{s.branch_point, t.branch_point, {}};
      // The older of the two following points is the floor, so the search is not cut short on
      // either line. When one of the stacks ends at the shared parent, the given base stays zero.
      if (i + 1 < source_stack.size() && j + 1 < target_stack.size()) {
        match.given_base =
            co_await older_branch_point(repository, source_stack[i + 1].branch_point, target_stack[j + 1].branch_point);
      }
      co_return match;
    }
  }
  co_return StackMatch{};
}

asio::awaitable<base::Address> walk_previous_merges(RepositoryRef repository, base::Id16 source_id,
                                                    base::Address source, base::Id16 target_id,
                                                    base::Address target, base::Address base) {
  auto base_state = co_await load_state(repository, base);
  // A base that cannot be read counts as number 0, so a shared revision with a higher number can
  // replace it.
  const uint64_t base_number = base_state ? state_revision_number(**base_state) : 0;
  auto shared = std::make_shared<WalkShared>(repository, base, base_number);
  base::JoinSet<void> walkers;
  VESK_LOG_DEBUG(kMergeBaseTarget, "Walking backwards on source branch {} from {}", hex(source_id), hex(source));
  walkers.spawn(walk_merge_history(shared, source, 0));
  VESK_LOG_DEBUG(kMergeBaseTarget, "Walking backwards on target branch {} from {}", hex(target_id), hex(target));
  walkers.spawn(walk_merge_history(shared, target, 1));
  // No walker is left after this, so the separate locked reads of `best` below see the same final
  // pair.
  co_await walkers.join_all();
  const base::Address best = shared->best.address();
  VESK_LOG_DEBUG(kMergeBaseTarget, "Revision {} -> {} found as common ancestor", hex(best), shared->best.number());
  VESK_LOG_DEBUG(kMergeBaseTarget, "Found new base revision from previous merges from source branch, using branch point {}",
                 hex(best));
  co_return best;
}

asio::awaitable<BranchResult<base::Address>> choose_merge_base(RepositoryRef repository, base::Id16 source_id,
                                                               base::Address source, base::Id16 target_id,
                                                               base::Address target) {
  VESK_LOG_INFO(kMergeBaseTarget, "Branch diff branch {} revision {} -> branch {} revision {}", hex(source_id), hex(source),
                hex(target_id), hex(target));
  if (source_id == target_id) {
    auto metadata = co_await sync_branch_metadata(repository, source_id);
    base::Address given_base;
    if (metadata) {
      const std::vector<BranchStackEntry> stack = read_branch_stack(*metadata);
      VESK_LOG_DEBUG(kMergeBaseTarget, "Loaded local metadata for source branch {}, found stack {}", hex(source_id),
                     stack_debug_text(stack));
      given_base = first_branch_point(stack);
    }
    VESK_CO_TRY(divergence, co_await find_common_base_revision(repository, source, target, given_base));
    co_return divergence.base_revision;
  }

  const std::vector<BranchStackEntry> source_stack = co_await load_branch_stack(repository, source_id, "source");
  const std::vector<BranchStackEntry> target_stack = co_await load_branch_stack(repository, target_id, "target");
  const StackMatch match =
      co_await match_branch_stacks(repository, source_id, source, source_stack, target_id, target, target_stack);
  // Having no shared parent is a success with a zero address, not an error, so callers must test
  // the value.
  if (is_zero(match.first)) co_return base::Address{};
  base::Address base = match.first;
  // Equal points are already a shared revision: two siblings that both left their parent at R20
  // take R20 without scanning any history.
  if (match.first != match.second) {
    VESK_CO_TRY(divergence, co_await find_common_base_revision(repository, match.first, match.second, match.given_base));
    base = divergence.base_revision;
  }
  // Starts at the heads and not at the matched points, because later merges lie between them. If
  // the source left at R10 and its R14 was merged into the target, the target side reaches R14
  // through a merge parent and the source side through parents, so R14 replaces R10.
  co_return co_await walk_previous_merges(repository, source_id, source, target_id, target, base);
}

}  // namespace vesk::revision

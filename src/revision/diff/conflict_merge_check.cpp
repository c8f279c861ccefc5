/*
 * Decides for each conflict whether either branch has already merged the other's latest change of
 * the path. check_conflicts_in_history starts one check_conflict_merges task per pair, and that
 * task runs change_merge_check twice with the two sides swapped. Each run finds the revision where
 * the checked branch last changed the path, walks the other branch's history of the path back to
 * its newest merge from the checked branch, and then tests that the merged revision is that change
 * or descends from it. A semaphore bounds the running tasks, and the spawning coroutine alone
 * gathers their answers.
 */
#include "revision/diff/conflict_merge_check.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/log/log.h"
#include "base/runtime/join_set.h"
#include "revision/content/state_content_access.h"
#include "revision/errors/internal_errors.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/state/file_metadata_blocks.h"
#include "revision/state/link_records.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_header.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"
#include "revision/state/state_records_debug.h"
#include "revision/util/join_failure.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kTarget = "vesk_revision::revision";
// Splits a node id into a block and a slot, so it has to equal the number of records in a metadata
// block: node 1300 is slot 276 of block 2.
constexpr uint32_t kRecordsPerBlock = 512;

std::string hex(const base::Address& address) { return base::address32_to_hex_string(address); }
std::string hex(const base::Id16& id) { return base::id16_to_hex_string(id); }
std::string address_of(const State& state) { return hex(revision_state_address(state)); }
uint64_t number_of(const State& state) { return state_revision_number(state); }

bool valid_node(NodeId node) { return is_chain_node(node); }

// The cause of a failed block load is dropped here, so callers can only warn and fall back. They
// test the node with valid_node first, because the id is used directly to compute the block and
// slot.
asio::awaitable<std::optional<NodeFileMetadata>> file_metadata_of(StateRef state, StateRepository& states,
                                                                  NodeId node) {
  auto block = co_await get_file_metadata_block(std::move(state), states, node / kRecordsPerBlock);
  if (!block) co_return std::nullopt;
  co_return (*block)->read_record(node % kRecordsPerBlock);
}

// Tells whether this very revision changed the node. A delta block that fails to load, or is null,
// reads as "not listed", which sends last_modified on to the file's metadata record instead of
// ending in an error.
asio::awaitable<bool> delta_lists(StateRef state, StateRepository& states, NodeId node) {
  auto block = co_await load_delta_block(std::move(state), states);
  if (!block || !*block) co_return false;
  const std::vector<DeltaEntry> entries = decode_delta_entries(**block);
  co_return find_delta_entry(entries, node) != nullptr;
}

// The node at `path` in `state`; none when the lookup fails or gives no node.
asio::awaitable<std::optional<NodeId>> lookup(StateRef state, StateRepository& states, const RepoPath& path,
                                              bool& found) {
  auto link = co_await find_node_link(std::move(state), states, path.text());
  found = link.has_value();
  // A link without a valid node counts as absent, although `found` is already true by then; the
  // walks use `found` for their log lines only and decide on the returned node.
  if (!link || !valid_node(link->node)) co_return std::nullopt;
  co_return link->node;
}

// The parent of `state`, or none once the history has no parent (so that a walk always ends).
asio::awaitable<StateResult<StateRef>> parent_of(const State& state, StateRepository& states) {
  const base::Address parent = state_parent(state);
  // A null reference is a successful result here, distinct from a failed load: the walking loops
  // stop on null but pass a load failure to their caller.
  if (is_zero_address(parent)) co_return StateRef{};
  co_return co_await deserialize_state(parent, states);
}

// The revision in which the checked branch last changed the path.
asio::awaitable<StateResult<StateRef>> last_modified(StateRepository& states, const NodeChange& checked,
                                                     const StateRef& base) {
  const std::string_view path = checked.path.text();
  VESK_LOG_DEBUG(kTarget, "{} find last modified source revision", path);
  const StateRef to = checked.to.state;
  // Without a state on the checked side there is nothing to search, so the base stands in as the
  // last change.
  if (to == nullptr) co_return base;
  if (valid_node(checked.to.node)) {
    const bool listed = co_await delta_lists(to, states, checked.to.node);
    if (listed) {
      VESK_LOG_DEBUG(kTarget, "{} found last modified revision {} -> {} (HEAD)", path, address_of(*to),
                     number_of(*to));
      co_return to;
    }
    VESK_LOG_DEBUG(kTarget, "{} not modified in HEAD, walk file history", path);
    auto record = co_await file_metadata_of(to, states, checked.to.node);
    // Falling back to `to`, the newest candidate, errs towards "unmerged": the merged revision
    // then has to be `to` or a descendant of it before the conflict counts as settled.
    if (!record) {
      VESK_LOG_WARN(kTarget, "Failed to deserialize file metadata block when searching history for {}", path);
      co_return to;
    }
    VESK_LOG_DEBUG(kTarget, "{} node history {}", path, file_metadata_debug_text(*record));
    // `to` did not change the file itself, so the first revision of its record is taken as the one
    // that last did; no parent states need to be walked.
    auto previous = co_await deserialize_state(record->revision[0], states);
    if (!previous) {
      VESK_LOG_WARN(kTarget, "Failed to deserialize last modified state when searching history for {}", path);
      co_return to;
    }
    VESK_LOG_DEBUG(kTarget, "{} found last modified revision {} -> {}", path, number_of(**previous),
                   address_of(**previous));
    co_return *previous;
  }
  VESK_LOG_DEBUG(kTarget, "Find last modified revision without to state, iterate revisions");
  // The path gives no node in `to`, so the walk looks for the revision that removed it. `child`
  // trails one step newer than `visited`: with `to` at 12, and the path present in 10 but absent
  // in 11 and 12, the node turns up when `visited` is 10 and `child`, revision 11, is returned.
  StateRef child = to;
  StateRef visited = to;
  const uint64_t floor = number_of(*base);
  // The bound is inclusive, so a revision with the base's own number is still looked at. Passing
  // below it, or running out of parents, yields the base as the last change.
  while (visited != nullptr && number_of(*visited) >= floor) {
    bool found = false;
    auto node = co_await lookup(visited, states, checked.path, found);
    if (found) VESK_LOG_DEBUG(kTarget, "Found {} existing in revision {} - {}", path, address_of(*visited),
                              number_of(*visited));
    if (node) {
      VESK_LOG_DEBUG(kTarget, "Last modified {} in parent revision {} - {}", path, address_of(*child),
                     number_of(*child));
      co_return child;
    }
    auto parent = co_await parent_of(*visited, states);
    if (!parent) co_return std::unexpected(std::move(parent.error()));
    child = visited;
    visited = *parent;
  }
  VESK_LOG_DEBUG(kTarget, "Did not find node {} last modified, using branch point revision {} - {}", path,
                 address_of(*base), number_of(*base));
  co_return base;
}

// The node id may come from an older revision than `revision`, and last_merged keeps using this
// one id for every revision it steps to.
struct WalkStart {
  StateRef revision;
  NodeId node = kNoNode;
};

// Where the walk of the other branch's history of the path begins; none when the path is missing
// on that side down to the base.
asio::awaitable<StateResult<std::optional<WalkStart>>> merged_walk_start(StateRepository& states,
                                                                         const NodeChange& other,
                                                                         const StateRef& base) {
  const std::string_view path = other.path.text();
  if (other.to.state == nullptr) co_return std::nullopt;
  if (valid_node(other.to.node)) co_return WalkStart{other.to.state, other.to.node};
  VESK_LOG_DEBUG(kTarget, "Find last merged revision without to state, iterate revisions");
  // Same trailing pair as in last_modified. The result joins the newer `child` with the node id
  // found in `visited`, because the path gives no node in `child` itself once the walk has taken a
  // step.
  StateRef child = other.to.state;
  StateRef visited = other.to.state;
  const uint64_t floor = number_of(*base);
  while (visited != nullptr) {
    bool found = false;
    auto node = co_await lookup(visited, states, other.path, found);
    if (found) VESK_LOG_DEBUG(kTarget, "Found {} existing in revision {} - {} for last merged", path,
                              address_of(*visited), number_of(*visited));
    if (node) {
      VESK_LOG_DEBUG(kTarget, "Using {} parent revision {} - {} as last merged start revision", path,
                     address_of(*child), number_of(*child));
      co_return WalkStart{child, *node};
    }
    // Tested after the lookup so that the base's number is still covered, yet no parent below it
    // is loaded: with a base of 8, revision 8 is looked up and then the loop ends.
    if (number_of(*visited) <= floor) break;
    VESK_LOG_DEBUG(kTarget, "Node {} not present in revision {} - {} for last merged start, move to parent", path,
                   address_of(*visited), number_of(*visited));
    auto parent = co_await parent_of(*visited, states);
    if (!parent) co_return std::unexpected(std::move(parent.error()));
    child = visited;
    visited = *parent;
  }
  VESK_LOG_DEBUG(kTarget, "Did not find node {} last modified, no merged revision", path);
  co_return std::nullopt;
}

// The branch id the revision metadata of `state` records; none when the blob cannot be loaded.
asio::awaitable<StateResult<std::optional<base::Id16>>> recorded_branch(const State& state,
                                                                        StateRepository& states) {
  auto blob = co_await load_metadata_blob(states.objects(), state_metadata_address(state));
  // A blob that cannot be loaded only leaves the branch unknown, so last_merged can go on to older
  // history; a blob that loads but has a bad header is an error that stops the whole check.
  if (!blob) {
    VESK_LOG_WARN(kTarget, "Failed to deserialize other parent state metadata");
    co_return std::nullopt;
  }
  if (auto parsed = check_metadata_header(*blob); !parsed) {
    co_return std::unexpected(error_set::forward_failure<error_set::StateError>(
        std::move(parsed.error()), "Failed to deserialize metadata", std::source_location::current()));
  }
  // Metadata without a branch gives a default id rather than none. The caller thus compares it
  // like any other branch, while none means that the metadata could not be read.
  co_return metadata_blob_get_branch(*blob).value_or(base::Id16{});
}

// The last revision of the checked branch that the other branch merged, following the node's own
// history records from `start`.
asio::awaitable<StateResult<StateRef>> last_merged(StateRepository& states, const NodeChange& other,
                                                   WalkStart start, const base::Id16& checked_branch,
                                                   const base::Id16& other_branch, const StateRef& base) {
  const std::string_view path = other.path.text();
  const uint64_t floor = number_of(*base);
  StateRef revision = std::move(start.revision);
  const NodeId node = start.node;
  while (true) {
    // Revisions numbered at or below the base are not examined, so a merge recorded there does not
    // count: with a base of 8, a start at revision 8 returns at once. The null reference means "no
    // merge found" and is not an error.
    if (floor >= number_of(*revision) || !valid_node(node)) co_return StateRef{};
    auto record = co_await file_metadata_of(revision, states, node);
    if (!record) {
      VESK_LOG_WARN(kTarget, "Failed to deserialize file metadata block when walking source branch file history");
      co_return StateRef{};
    }
    const std::string record_text = file_metadata_debug_text(*record);
    // A non-zero second revision marks the record as a merge and names the revision merged in. It
    // may come from a third branch, so its recorded branch has to be compared before it counts.
    const base::Address& merged_parent = record->revision[1];
    if (!is_zero_address(merged_parent)) {
      VESK_LOG_DEBUG(kTarget,
                     "{} branch {} revision {} node {} history is a merge, {} check if other parent {} is from branch {}",
                     path, hex(other_branch), address_of(*revision), node, record_text, hex(merged_parent),
                     hex(checked_branch));
      auto parent = co_await deserialize_state(merged_parent, states);
      // An unreadable merge parent does not end the walk; the step through the first revision
      // below may still reach an older merge from the checked branch.
      if (!parent) {
        VESK_LOG_WARN(kTarget, "Failed to deserialize other parent state {}", hex(merged_parent));
      } else {
        auto branch = co_await recorded_branch(**parent, states);
        if (!branch) co_return std::unexpected(std::move(branch.error()));
        // The walk runs from newer to older, so the first match is the latest merge. What is
        // returned is the merged revision of the checked branch, not the revision that did the
        // merging, since the caller compares it with the checked branch's last change.
        if (*branch && **branch == checked_branch) {
          VESK_LOG_DEBUG(kTarget, "{} revision merged from branch {} revision {} -> {}", path, hex(checked_branch),
                         hex(merged_parent), number_of(**parent));
          co_return *parent;
        }
        if (*branch) {
          VESK_LOG_DEBUG(kTarget, "{} revision {} -> {} is NOT a merge from branch {}", path, hex(merged_parent),
                         number_of(**parent), hex(checked_branch));
        }
      }
    } else {
      VESK_LOG_DEBUG(kTarget, "{} revision {} node history {} is not a merge, continue search in branch node history {}",
                     path, number_of(*revision), record_text, hex(record->revision[0]));
    }
    // The step follows the file's own records rather than state parents, so it can pass over
    // several revisions at once, for example from 20 straight to 14.
    auto previous = co_await deserialize_state(record->revision[0], states);
    if (!previous) {
      VESK_LOG_WARN(kTarget, "Failed to deserialize state when walking source branch file history");
      co_return StateRef{};
    }
    const uint64_t previous_number = number_of(**previous);
    // With a base of 8, a step to 7 ends here, while a step to 8 is let through and ended by the
    // test at the top of the loop; both give null.
    if (previous_number < floor) {
      VESK_LOG_DEBUG(kTarget, "{} stop iterating revisions, reached revision {} < branch point modified revision {}",
                     path, previous_number, floor);
      co_return StateRef{};
    }
    // A record that does not lead to an older revision would walk for ever.
    if (previous_number >= number_of(*revision)) co_return StateRef{};
    VESK_LOG_DEBUG(kTarget, "{} step to revision {} -> {}", path, previous_number, address_of(**previous));
    revision = *previous;
  }
}

// Whether `last` is `merged` itself or one of its ancestors, through parents and merge parents. A
// merged revision numbered at least as high as the checked branch's last change need not hold that
// change: after the branch was reset to an older revision and changed again, the revision the other
// branch merged lies off the line the change was made on. No revision numbered below `last` is
// walked; an ancestor that cannot be loaded ends only its own line (with a warning).
asio::awaitable<bool> holds_revision(StateRepository& states, const StateRef& merged, const StateRef& last) {
  // `merged` and `last` must not be null, as both are dereferenced; change_merge_check returns
  // before this call when no merge was found.
  const base::Address wanted = revision_state_address(*last);
  const uint64_t floor = number_of(*last);
  std::set<base::Address> seen;
  std::vector<StateRef> pending{merged};
  while (!pending.empty()) {
    const StateRef state = std::move(pending.back());
    pending.pop_back();
    const base::Address address = revision_state_address(*state);
    if (address == wanted) co_return true;
    // The address is compared first because `last` itself carries the floor number and would
    // otherwise be dropped. Dropping other revisions at or below the floor relies on parents
    // having lower numbers than their children. `seen` keeps an ancestor shared by several merge
    // lines from being expanded more than once.
    if (number_of(*state) <= floor || !seen.insert(address).second) continue;
    const std::array<base::Address, 2> parents{state_parent(*state), state_merge_parent(*state)};
    for (const base::Address& parent : parents) {
      if (is_zero_address(parent)) continue;
      auto loaded = co_await deserialize_state(parent, states);
      if (!loaded) {
        VESK_LOG_WARN(kTarget, "Failed to deserialize state {} when checking merged revision ancestry", hex(parent));
        continue;
      }
      pending.push_back(std::move(*loaded));
    }
  }
  co_return false;
}

using CheckOutcome = base::JoinSet<StateResult<ConflictMergeAnswer>>::Outcome;

// The reader of the repository a conflict lies in: a conflict behind a link is looked up in the
// history of the linked repository, through its own stores and server.
StateRepositoryRef conflict_reader(const NodeChangePair& pair, const RepositoryContext& repository,
                                   const StateRepositoryRef& states) {
  // The `to` side of the first change is preferred and its `from` side used when that has no
  // repository; the second change is not consulted. With no repository, or the same id as the
  // running one, the shared reader is kept.
  const RepositoryRef& holder = pair.first.to.repository ? pair.first.to.repository : pair.first.from.repository;
  if (holder == nullptr || holder->repository_id() == repository.repository_id()) return states;
  return repository_states(holder);
}

}  // namespace

// `checked` and `other` are references held across suspensions, so the caller has to keep both
// changes alive until the result arrives; check_conflict_merges does so with its by-value
// parameters.
asio::awaitable<StateResult<bool>> change_merge_check(StateRepositoryRef states, const NodeChange& checked,
                                                      const NodeChange& other, base::Id16 checked_branch,
                                                      base::Id16 other_branch, StateRef base) {
  auto modified = co_await last_modified(*states, checked, base);
  if (!modified) co_return std::unexpected(std::move(modified.error()));
  const StateRef& last = *modified;
  const std::string_view path = checked.path.text();
  VESK_LOG_DEBUG(kTarget, "{} last modified source {} revision {} -> {}", path, hex(checked_branch),
                 address_of(*last), number_of(*last));

  const std::string_view other_path = other.path.text();
  VESK_LOG_DEBUG(kTarget, "{} find last merged source {} -> target {} revision", other_path, hex(checked_branch),
                 hex(other_branch));
  auto start = co_await merged_walk_start(*states, other, base);
  if (!start) co_return std::unexpected(std::move(start.error()));
  // Stays null when the path was not found on the other side, which then reads as unmerged, just
  // like a walk that met no merge.
  StateRef merged;
  if (*start) {
    auto walked = co_await last_merged(*states, other, std::move(**start), checked_branch, other_branch, base);
    if (!walked) co_return std::unexpected(std::move(walked.error()));
    merged = std::move(*walked);
  }
  if (merged == nullptr) {
    VESK_LOG_DEBUG(kTarget, "Final change merge check for {} is UNMERGED - no merged revision found", other_path);
    co_return false;
  }
  VESK_LOG_DEBUG(kTarget, "{} last merged from source {} into target {} revision {} -> {}", other_path,
                 hex(checked_branch), hex(other_branch), address_of(*merged), number_of(*merged));
  bool holds_last = false;
  // The cheap number test spares the ancestry walk: if the last change is 15 and the merged
  // revision 12, it cannot contain the change. A merged 17 might still lie on another line, so
  // only holds_revision can confirm it.
  if (number_of(*merged) >= number_of(*last)) {
    const bool holds = co_await holds_revision(*states, merged, last);
    holds_last = holds;
  }
  if (holds_last) {
    VESK_LOG_DEBUG(kTarget,
                   "Final change check for {} is MERGED - last source merged revision {}, last source modified revision {}",
                   other_path, number_of(*merged), number_of(*last));
    co_return true;
  }
  VESK_LOG_DEBUG(kTarget,
                 "Final change merge check for {} is UNMERGED - last source merged revision {}, last source modified revision {}",
                 other_path, number_of(*merged), number_of(*last));
  co_return false;
}

// Everything is taken by value because the task runs on after the loop iteration that spawned it;
// the inner checks can then borrow from this frame.
asio::awaitable<StateResult<ConflictMergeAnswer>> check_conflict_merges(
    StateRepositoryRef states, size_t index, NodeChange source_change, NodeChange target_change, StateRef base,
    base::Id16 source_branch, base::Id16 target_branch, base::SemaphorePermit permit) {
  // Whether the source holds the target's change is asked by checking the target and walking the
  // source, hence the crossed arguments; the second call swaps them back.
  auto source_side = co_await change_merge_check(states, target_change, source_change, target_branch,
                                                 source_branch, base);
  if (!source_side) co_return std::unexpected(std::move(source_side.error()));
  auto target_side = co_await change_merge_check(states, source_change, target_change, source_branch,
                                                 target_branch, base);
  if (!target_side) co_return std::unexpected(std::move(target_side.error()));
  // Has no effect at run time beyond marking the parameter as used. The permit lives in the
  // coroutine frame, which keeps its place in the semaphore taken while both checks run.
  static_cast<void>(permit);
  co_return ConflictMergeAnswer{index, *target_side, *source_side};
}

asio::awaitable<StateResult<std::vector<ConflictMergeAnswer>>> check_conflicts_in_history(
    const RepositoryContext& repository, const StateRepositoryRef& states,
    const std::vector<NodeChangePair>& conflicts, const StateRef& base,
    const base::Id16& source_branch, const base::Id16& target_branch, size_t limit) {
  // No permit at all would leave the first check waiting for ever.
  base::Semaphore semaphore(std::max<size_t>(limit, 1));
  base::JoinSet<StateResult<ConflictMergeAnswer>> tasks;
  std::vector<ConflictMergeAnswer> answers;
  std::optional<error_set::Traced<error_set::StateError>> failure;
  // An outcome has two layers: the outer one fails when the task itself failed, the inner one when
  // the check returned an error. Only the first failure of either kind is kept. The lambda runs in
  // this coroutine alone, so `answers` needs no lock.
  auto record = [&](CheckOutcome outcome) {
    if (!outcome) {
      if (!failure) {
        failure = internal_error_from_join_failure<error_set::StateError>(join_failure_of(outcome.error()),
                                                                          "history-walk task failed");
      }
    } else if (!*outcome) {
      if (!failure) failure = std::move(outcome->error());
    } else {
      answers.push_back(**outcome);
    }
  };
  for (size_t index = 0; index < conflicts.size(); ++index) {
    // Waiting before the spawn bounds the tasks that exist, not just those making progress: with a
    // limit of 4, the fifth conflict is not started until a permit comes back. Finished tasks are
    // then collected, so that a failure is seen before another check starts.
    base::SemaphorePermit permit = co_await semaphore.acquire();
    while (auto done = tasks.try_join_next()) record(std::move(*done));
    if (failure) break;
    const NodeChangePair& pair = conflicts[index];
    tasks.spawn(check_conflict_merges(conflict_reader(pair, repository, states), index, pair.first, pair.second, base,
                                      source_branch, target_branch, std::move(permit)));
  }
  while (auto done = co_await tasks.join_next()) record(std::move(*done));
  // Reached only after the tasks already running have been joined, even when one failed early;
  // their later answers are then discarded.
  if (failure) co_return std::unexpected(std::move(*failure));
  // Tasks finish in no fixed order. Each index is used once, so an unstable sort still gives one
  // definite order.
  std::sort(answers.begin(), answers.end(),
            [](const ConflictMergeAnswer& a, const ConflictMergeAnswer& b) { return a.index < b.index; });
  co_return answers;
}

}  // namespace vesk::revision

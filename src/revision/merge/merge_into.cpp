/*
 * Merges the current branch into another branch and hands the result to
 * commit_and_push_merge_into. merge_into_branch first establishes the target's head, the source's
 * head and the source's branch point, and goes on only if target_in_history finds the target's
 * head already taken into the source's history. It then builds the merged state on the target's
 * revision, either from the whole difference between the branches or, when the request names a
 * link, by moving just that link's pin. An error at any of these steps ends the merge before the
 * commit is called.
 */
#include "revision/merge/merge_into.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "base/call_event.h"
#include "base/log/log.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_resolution.h"
#include "revision/branch/remote_branch.h"
#include "revision/change/node_change.h"
#include "revision/content/immutable_read.h"
#include "revision/content/state_content_access.h"
#include "revision/diff/state_diff_paths.h"
#include "revision/errors/internal_errors.h"
#include "revision/history/revision_state_history.h"
#include "revision/link/found_link.h"
#include "revision/merge/merged_file_metadata.h"
#include "revision/realize/realize_changes.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/current_states.h"
#include "revision/state/node_blocks.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::MergeError;

constexpr std::string_view kFindTarget = "vesk_revision::find";
constexpr std::string_view kMergeTarget = "vesk_revision::branch::merge";
constexpr std::string_view kInvalidLatest = "Invalid branch latest revision";
// Also the answer when the history cannot be followed, since target_in_history returns false for a
// revision it cannot load.
constexpr std::string_view kTargetNewer =
    "Target branch to merge into has a newer revision, merge target branch first";

bool is_zero(const base::Address& address) { return address == base::Address{}; }

std::string hex(const base::Address& address) { return base::address32_to_hex_string(address); }

void send_count(uint32_t type, uint64_t count) {
  base::send_call_event_data(type, VeskBranchMergeIntoCountEventData{count});
}

// The target branch's head on the server; all zero without a usable connection.
asio::awaitable<MergeResult<base::Address>> target_head(const RepositoryRef& repository, base::Id16 branch) {
  auto connecting = get_remote_connection(*repository);
  auto connected = co_await std::move(connecting);
  // A missing connection is not an error here; merge_into_branch turns the zero address into the
  // kInvalidLatest refusal.
  if (!connected) co_return base::Address{};
  auto asking = ensure_remote_branch_exists(*connected, repository->repository_id(), branch);
  auto asked = co_await std::move(asking);
  co_return forward<MergeError>(std::move(asked), "loading remote branch latest");
}

// Walks the first-parent line from the source head back to its branch point, looking for a revision
// whose merge parent or parent is the target head.
asio::awaitable<bool> target_in_history(const RepositoryRef& repository, base::Id16 current_branch,
                                        base::Address source_head, base::Address target,
                                        base::Address branch_point) {
  const StateRepositoryRef states = repository_states(repository);
  base::Address revision = source_head;
  // Without a source head the walk starts from the head the server reports for the current branch.
  // If there is no connection either, the revision stays zero and the loop ends on its first pass
  // with false.
  if (is_zero(revision)) {
    auto connecting = get_remote_connection(*repository);
    auto connected = co_await std::move(connecting);
    if (connected) {
      auto asking = ensure_remote_branch_exists(*connected, repository->repository_id(), current_branch);
      auto asked = co_await std::move(asking);
      if (!asked) co_return false;
      revision = *asked;
    }
  }
  VESK_LOG_DEBUG(kFindTarget, "Find start revision {}", hex(revision));
  uint64_t count = 0;
  for (;;) {
    ++count;
    if (is_zero(revision)) break;
    auto holding = has_local_payload(repository, base::address_with_zero_id(revision));
    const bool held = co_await std::move(holding);
    // The fetch result is dropped because the load below decides: if the revision still cannot be
    // read, the search ends without a match.
    if (!held) {
      auto fetching = query_revision_state_history(repository, revision);
      (void)co_await std::move(fetching);
    }
    auto loading = co_await deserialize_state(revision, *states);
    if (!loading) break;
    const auto [parent, merge_parent] = state_parents(**loading);
    // Suppose the branch left B and holds S1 (parent B) and S2 (parent S1). With the target head
    // at B, S2 does not match but S1 does, on the second pass. If the target has moved on to T, a
    // match needs a revision that has T as a parent, such as the merge that brought T in. The
    // target must not be zero, or a revision with an empty parent would match.
    if (merge_parent == target || parent == target) {
      VESK_LOG_DEBUG(kFindTarget, "Found matching revision {} after {} iterations", hex(revision), count);
      co_return true;
    }
    // Tested after the parents, so the branch point's own parents are compared too before the walk
    // stops.
    if (revision == branch_point) {
      VESK_LOG_DEBUG(kFindTarget, "Revision {} does not match, abort search", hex(revision));
      break;
    }
    // Only the first parent is followed; a merge parent is compared with the target but its own
    // line is not entered.
    revision = parent;
  }
  VESK_LOG_DEBUG(kFindTarget, "Found NO matching revision after {} iterations", count);
  co_return false;
}

asio::awaitable<MergeResult<void>> send_change_event(const NodeChange& change) {
  // A deleted node exists only on the `from` side; for other actions the `to` side describes the
  // result.
  const NodeChangeState& side = change.action == NodeChangeAction::Delete ? change.from : change.to;
  Node record;
  if (side.repository != nullptr && side.state != nullptr && side.node != kNoNode) {
    StateRepositoryRef states = repository_states(side.repository);
    auto loaded = co_await get_node_block(side.state, *states, node_block_of(side.node));
    VESK_CO_TRY(block, forward<MergeError>(std::move(loaded), "deserializing block"));
    // The node is copied out of the block, so the fields below are read without holding the block.
    record = block->with_read([&](const NodeBlockData& data) { return data.node(node_slot_of(side.node)); });
  }
  // The text lives as long as the event, which may reach the caller after this frame is gone.
  auto path = std::make_shared<const std::string>(change.path.text());
  VeskBranchMergeIntoFileEventData data{};
  data.path = VeskStringView{path->c_str(), path->size()};
  data.action = static_cast<uint32_t>(change.action);
  data.size = record.size;
  data.is_file = (record.flags & node_flags::File) ? 1 : 0;
  data.is_link = (record.flags & node_flags::Link) ? 1 : 0;
  // Directories have no flag of their own in this test: whatever is neither a file nor a link is
  // reported as one.
  data.is_directory = !(record.flags & (node_flags::File | node_flags::Link)) ? 1 : 0;
  base::send_call_event_data(VESK_EVENT_BRANCH_MERGE_INTO_FIRST + 1, data, std::move(path));
  co_return MergeResult<void>{};
}

asio::awaitable<MergeResult<StateRef>> merge_whole_branch(const MergeIntoRequest& request, const StateRef& current,
                                                          const StateRef& target_state) {
  const RepositoryRef& repository = request.repository;
  const StateRepositoryRef states = repository_states(repository);
  // The diff runs from the target to the current state, so the changes are what turns the target's
  // tree into the source's. Swapping the two would undo the source's work instead.
  auto diffing = collect_state_diff(repository, target_state, repository, current, std::nullopt, 0);
  auto diffed = co_await std::move(diffing);
  VESK_CO_TRY(changes, forward<MergeError>(std::move(diffed), "running diff"));
  if (request.ignore_links) {
    const base::Id16 own = repository->repository_id();
    // Drops changes whose `to` side lies in another repository, which are those reached through
    // links. The null test comes first because that side may have no repository; such changes
    // stay.
    std::erase_if(changes, [&own](const NodeChange& change) {
      return change.to.repository != nullptr && change.to.repository->repository_id() != own;
    });
  }
  // Sorting comes after the filter and before the first event, so the host sees paths in order and
  // counts that match the changes really merged.
  sort_changes_by_path(changes);
  send_count(VESK_EVENT_BRANCH_MERGE_INTO_FIRST, changes.size());
  for (const NodeChange& change : changes) {
    VESK_CO_TRY_VOID(co_await send_change_event(change));
  }
  send_count(VESK_EVENT_BRANCH_MERGE_INTO_FIRST + 2, changes.size());
  // Loads the target's revision again to get the state that will be changed; `target_state` goes
  // on to the commit separately as the target before the merge.
  auto copying = co_await deserialize_state(revision_state_address(*target_state), *states);
  VESK_CO_TRY(merged, forward<MergeError>(std::move(copying), "deserializing staged state"));
  send_count(VESK_EVENT_BRANCH_MERGE_INTO_FIRST + 7, changes.size());
  // A copy, because realize_changes shares ownership of its list while `changes` is still needed,
  // and moved from, in the metadata step below.
  auto list = std::make_shared<const std::vector<NodeChange>>(changes);
  auto realizing = realize_changes(repository, repository->filesystem(), std::move(list), merged,
                                   new_realize_progress(), RealizeOptions{true, true});
  auto realized = co_await std::move(realizing);
  VESK_CO_TRY_VOID(forward<MergeError>(std::move(realized), "realizing changes"));
  VESK_LOG_DEBUG(kMergeTarget, "Realized changes on state");
  send_count(VESK_EVENT_BRANCH_MERGE_INTO_LAST, changes.size());
  // Runs after the realization, so that it works on a merged state that already holds the changes.
  auto carrying = merge_file_metadata(repository, std::move(changes), current, merged);
  VESK_CO_TRY_VOID(co_await std::move(carrying));
  VESK_LOG_DEBUG(kMergeTarget, "Merged metadata on state");
  co_return merged;
}

// Gives the link node of `target` the pin of `source`: the node's address and mounted directory, by
// which the tree is walked into the linked revision, and its link-list entry.
asio::awaitable<StateResult<void>> carry_link_pin(StateRef state, StateRepository& states, const FoundLink& target,
                                                  const FoundLink& source) {
  VESK_CO_TRY(block, co_await get_node_block(state, states, node_block_of(target.node)));
  // Only the address and the child are replaced; the rest of the target's node record is written
  // back as it was.
  change_node_block(*state, block, node_block_of(target.node), [&](NodeBlockData& data) {
    Node record = data.node(node_slot_of(target.node));
    record.address.address = source.record.address.address;
    record.child = source.record.child;
    data.set_node(node_slot_of(target.node), record);
  });
  // The entry is found by the target's own link id and node, while the signature and branch come
  // from the source. Node and entry must change together, or the tree and the link list would name
  // different revisions.
  co_return co_await update_link_entry(state, states, target.entry.link_id, target.node, source.entry.signature,
                                       source.entry.branch);
}

// Builds the target's state with a single link moved to the source's pin. No diff is run and no
// change events are sent, and `ignore_links` plays no part. `request.link` must be set, which the
// caller checks.
asio::awaitable<MergeResult<StateRef>> merge_one_link(const MergeIntoRequest& request, const StateRef& current,
                                                      const StateRef& target_state) {
  const RepositoryRef& repository = request.repository;
  const StateRepositoryRef states = repository_states(repository);
  const RepoPath path = repo_path_from_str(*request.link);
  auto finding = find_link(repository, current, path);
  auto found = co_await std::move(finding);
  VESK_CO_TRY(source_link, forward<MergeError>(std::move(found), "link not found: " + *request.link));
  auto copying = co_await deserialize_state(revision_state_address(*target_state), *states);
  VESK_CO_TRY(merged, forward<MergeError>(std::move(copying), "deserializing staged state"));
  auto finding_target = find_link(repository, merged, path);
  auto in_target = co_await std::move(finding_target);
  VESK_CO_TRY(target_link, forward<MergeError>(std::move(in_target), "updating link pin"));
  // carry_link_pin is given `merged` to change, so the link must lie directly in that state. One
  // found in another state belongs to a linked repository and is refused.
  if (target_link.state != merged) {
    co_return std::unexpected(internal_error_from_text<MergeError>("Link inside a linked repository"));
  }
  auto pinning = co_await carry_link_pin(merged, *states, target_link, source_link);
  VESK_CO_TRY_VOID(forward<MergeError>(std::move(pinning), "updating link pin"));
  co_return merged;
}

}  // namespace

// The request is taken by value and lives in this frame, which matters because the helpers are
// coroutines that hold references to it and to locals here. Each is awaited before the function
// returns.
asio::awaitable<MergeResult<void>> merge_into_branch(MergeIntoRequest request) {
  const RepositoryRef repository = request.repository;
  const StateRepositoryRef states = repository_states(repository);
  RepositoryAnchors anchors(repository);
  auto loading = load_current_and_staged_states(anchors, *states);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(both, forward<MergeError>(std::move(loaded), "deserializing current and staged state"));
  auto anchor_loading = co_await load_current_anchor(repository);
  VESK_CO_TRY(anchor, forward<MergeError>(std::move(anchor_loading), "deserializing current and staged state"));
  const StateRef current = both.current;
  const base::Id16 current_branch = anchor.branch;
  if (request.target_branch == current_branch) {
    co_return std::unexpected(internal_error_from_text<MergeError>("Cannot merge a branch with itself"));
  }
  VESK_CO_TRY(target, co_await target_head(repository, request.target_branch));
  // Covers a target without a revision as well as a server that could not be reached. Later steps
  // count on the target being nonzero.
  if (is_zero(target)) co_return std::unexpected(internal_error_from_text<MergeError>(kInvalidLatest));
  auto syncing = sync_branch_metadata(repository, current_branch);
  auto synced = co_await std::move(syncing);
  VESK_CO_TRY(metadata, forward<MergeError>(std::move(synced), "loading branch metadata"));
  const std::vector<BranchStackEntry> stack = read_branch_stack(metadata);
  // An empty stack means the current branch records no point where it left another branch. The
  // zero address then leads to the refusal below, since the history walk would have no end point.
  const base::Address branch_point = stack.empty() ? base::Address{} : stack.front().branch_point;
  if (is_zero(branch_point)) co_return std::unexpected(internal_error_from_text<MergeError>("Invalid branch"));
  auto heading = load_branch_head(repository, current_branch);
  auto headed = co_await std::move(heading);
  VESK_CO_TRY(source_head, forward<MergeError>(std::move(headed), "loading branch latest"));
  // Equal heads leave nothing to merge.
  if (target == source_head) co_return std::unexpected(internal_error_from_text<MergeError>(kInvalidLatest));
  // The source must already contain the target's head. That is why the source's side can be
  // applied to the target as a plain difference, with no conflict handling here.
  auto walking = target_in_history(repository, current_branch, source_head, target, branch_point);
  const bool contained = co_await std::move(walking);
  if (!contained) co_return std::unexpected(internal_error_from_text<MergeError>(kTargetNewer));
  auto target_loading = co_await deserialize_state(target, *states);
  VESK_CO_TRY(target_state, forward<MergeError>(std::move(target_loading), "deserializing branch state"));

  const bool link_form = request.link.has_value();
  StateRef merged;
  if (link_form) {
    VESK_CO_TRY(built, co_await merge_one_link(request, current, target_state));
    merged = std::move(built);
  } else {
    VESK_CO_TRY(built, co_await merge_whole_branch(request, current, target_state));
    merged = std::move(built);
  }
  // The fields are filled by position, and three states of the same type follow one another:
  // current, target before the merge, and merged. Swapping them would still compile. The branch
  // passed after the message is the target's for a link merge and the current one otherwise.
  MergeIntoCommit commit{repository,
                         request.target_branch,
                         target,
                         current,
                         target_state,
                         std::move(merged),
                         std::move(request.message),
                         link_form ? request.target_branch : current_branch,
                         link_form};
  co_return co_await commit_and_push_merge_into(std::move(commit));
}

}  // namespace vesk::revision

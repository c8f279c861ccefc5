/*
 * Checks come first and the head is written late: the entry coroutine loads the current anchor,
 * turns down staged changes, resolves the branch and the target revision, and confirms that the
 * target belongs to the branch. The helpers above it each cover one step and return
 * `BranchResetError`, so the entry can pass a failure straight on. When the branch is the working
 * copy's own, the working tree and the anchor values move before the head is stored, so a failed
 * sync returns before that store. The event is the last step on both the moved and the
 * already-there path.
 */
#include "revision/branch/branch_reset.h"

#include <cstring>
#include <memory>
#include <utility>

#include "base/call_event.h"
#include "base/log/log.h"
#include "error_set/convert.h"
#include "error_set/error_replacement.h"
#include "error_set/traced_text.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_resolution.h"
#include "revision/content/call_switches.h"
#include "revision/content/state_content_access.h"
#include "revision/state/node_marks.h"
#include "revision/state/state_load.h"
#include "revision/state/state_metadata.h"
#include "revision/sync/revision_sync.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::BranchResetError;
using ResetResult = Result<void, BranchResetError>;

asio::awaitable<ResetResult> refuse_staged_changes(const RepositoryRef& repository) {
  auto staged = co_await load_staged_anchor(repository);
  // A failed load, an absent anchor and the zero address all count as nothing staged, and the
  // reset goes on.
  if (!staged || !*staged || **staged == base::Address{}) co_return ResetResult{};
  const StateRepositoryRef states = repository_states(repository);
  auto loading = deserialize_state(**staged, *states);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(state, forward<BranchResetError>(std::move(loaded), "deserializing staged state"));
  auto finding = find_staged_child(state, *states, 0);
  auto found = co_await std::move(finding);
  VESK_CO_TRY(has_staged, forward<BranchResetError>(std::move(found), "checking staged nodes"));
  // A staged anchor alone does not refuse the reset; the state it points to must also contain a
  // staged node.
  if (has_staged) {
    co_return std::unexpected(
        error_set::internal_from_text<BranchResetError>("Unable to reset branch when there is a staged state"));
  }
  co_return ResetResult{};
}

// The branch the text names; `BranchNotFound` with the text when it names none (the cause logged).
asio::awaitable<Result<ResolvedBranch, BranchResetError>> resolve_reset_branch(const RepositoryRef& repository,
                                                                               const std::string& text) {
  // No location is passed, so the default argument applies and the lookup follows the running
  // call's local-only or remote-only setting.
  auto resolving = resolve_branch(repository, text);
  auto resolved = co_await std::move(resolving);
  co_return error_set::replace_error_logged(std::move(resolved),
                                            error_set::new_traced<BranchResetError>(error_set::BranchNotFound{text}),
                                            base::LogLevel::Error);
}

void send_reset_event(const base::Id16& branch, std::string name, const base::Address& revision) {
  // The event data carries only a pointer and a length for the name. The string therefore moves
  // into shared storage that is handed over along with the data; a pointer into the parameter
  // would dangle once this function returns.
  auto held = std::make_shared<std::string>(std::move(name));
  VeskBranchResetEventData data{};
  std::memcpy(data.branch, branch.bytes.data(), sizeof data.branch);
  data.branch_name = VeskCString{held->c_str(), held->size()};
  std::memcpy(data.revision, revision.bytes.data(), sizeof data.revision);
  base::send_call_event_data(kBranchResetEvent, data, std::move(held));
}

// Brings the working tree to `revision` and makes it the current revision; the working copy stays on
// `branch` also when the revision is the branch's starting point on its parent.
asio::awaitable<ResetResult> reset_working_copy(const RepositoryRef& repository, const base::Id16& branch,
                                                const base::Address& revision) {
  SyncOptions options;
  // The sync takes its revision as text, so the already resolved address goes in as hex.
  options.revision = base::address32_to_hex_string(revision);
  options.force = current_call_forces();
  options.lookup = RevisionLookup{std::nullopt, HeadSource::Local};
  auto syncing = sync_revision(repository, std::move(options));
  auto synced = co_await std::move(syncing);
  VESK_CO_TRY_VOID(forward<BranchResetError>(std::move(synced), "syncing to given revision"));
  // Both anchor values are written after the sync so that they have the last word: a target at the
  // branch point can carry the parent's id in its state, while the anchor must keep naming
  // `branch`. The two writes are separate, so a failure of the second returns with the first
  // already stored.
  auto anchoring_branch = co_await store_current_anchor_branch(repository, branch);
  VESK_CO_TRY_VOID(forward<BranchResetError>(std::move(anchoring_branch), "storing current anchor"));
  auto anchoring = co_await store_current_anchor(repository, revision);
  co_return forward<BranchResetError>(std::move(anchoring), "storing current anchor");
}

}  // namespace

asio::awaitable<ResetResult> reset_branch(RepositoryRef repository, std::string branch, std::string revision,
                                          RevisionLookup lookup) {
  auto anchor = co_await load_current_anchor(repository);
  VESK_CO_TRY(current, forward<BranchResetError>(std::move(anchor), "loading current anchor"));
  auto refusing = refuse_staged_changes(repository);
  VESK_CO_TRY_VOID(co_await std::move(refusing));
  // An empty argument becomes the current branch's id in hex, which the resolution parses back
  // into an id, so no name mapping is needed to find it.
  const std::string text = branch.empty() ? base::id16_to_hex_string(current.branch) : std::move(branch);
  auto resolving = resolve_reset_branch(repository, text);
  VESK_CO_TRY(resolved, co_await std::move(resolving));

  auto syncing = sync_branch_metadata(repository, resolved.id);
  auto synced = co_await std::move(syncing);
  VESK_CO_TRY(metadata, forward<BranchResetError>(std::move(synced), "loading branch metadata"));
  std::string name = read_branch_name(metadata).value_or("");
  const std::vector<BranchStackEntry> stack = read_branch_stack(metadata);
  // Without a stack the zero address stands in, so a non-zero target can then pass the check below
  // only through the branch id recorded in its state.
  const base::Address branch_point = stack.empty() ? base::Address{} : stack.front().branch_point;

  auto looking = resolve_revision(lookup, repository, std::move(revision));
  auto looked = co_await std::move(looking);
  VESK_CO_TRY(target, forward<BranchResetError>(std::move(looked), "resolving revision"));
  const StateRepositoryRef states = repository_states(repository);
  auto loading = deserialize_state(target, *states);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(state, forward<BranchResetError>(std::move(loaded), "deserializing revision state"));
  auto reading = state_metadata_branch(state, *states);
  const base::Id16 recorded = co_await std::move(reading);
  // Either condition admits the target. Take branch B, started from revision r5 of branch A: r7
  // committed on B records B and passes; r5 records A but equals the branch point and passes; r4
  // records A, matches neither and is refused.
  if (recorded != resolved.id && target != branch_point) {
    co_return std::unexpected(error_set::internal_from_text<BranchResetError>("Given revision is not on the same branch"));
  }

  auto head = co_await load_branch_head(repository, resolved.id);
  // A head that cannot be loaded reads as zero here, so any non-zero target counts as a move. When
  // the head already equals the target, the whole block is skipped, including the sync of the
  // working tree.
  if (head.value_or(base::Address{}) != target) {
    if (resolved.id == current.branch) {
      auto resetting = reset_working_copy(repository, resolved.id, target);
      VESK_CO_TRY_VOID(co_await std::move(resetting));
    }
    auto storing = store_branch_head(repository, resolved.id, target, false);
    auto stored = co_await std::move(storing);
    VESK_CO_TRY_VOID(forward<BranchResetError>(std::move(stored), "storing new latest revision for branch"));
    // The zero address replaces the branch's last-sync value once the head has moved, so an
    // address recorded before the move does not remain there.
    const BranchValueWrite cleared{resolved.id, base::Address{}};
    co_await store_branch_last_sync(repository, cleared);
  }
  send_reset_event(resolved.id, std::move(name), target);
  co_return ResetResult{};
}

}  // namespace vesk::revision

/*
 * Tells which kind of merge, if any, a state has pending, and guards operations that need one or
 * must not have one. The kind is derived from the state's header flags and link merge address,
 * then compared with what the caller expects. The same kind selects the set of events to send.
 * When no staged state is supplied, it is loaded through the staged anchor, with the current
 * anchor as fallback.
 */
#include "revision/merge/pending_merge.h"

#include <mutex>
#include <shared_mutex>

#include "base/log/log.h"
#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/errors/internal_errors.h"
#include "revision/state/state_load.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

// The staged anchor's address, else (none or unreadable) the current anchor's.
asio::awaitable<MergeResult<base::Address>> pending_state_address(RepositoryRef repository) {
  auto current = co_await load_current_anchor(repository);
  auto staged = co_await load_staged_anchor(repository);
  // The outer test is for a successful load, the inner one for an anchor being present. An error
  // on the current anchor therefore matters only when no staged address was found.
  if (staged && *staged) co_return **staged;
  if (!current) co_return std::unexpected(error_set::convert_into<error_set::MergeError>(std::move(current.error())));
  co_return current->address;
}

asio::awaitable<MergeResult<StateRef>> load_pending_state(RepositoryRef repository) {
  VESK_CO_TRY(address, co_await pending_state_address(repository));
  const StateRepositoryRef states = repository_states(repository);
  auto loaded = co_await deserialize_state(address, *states);
  co_return forward<error_set::MergeError>(std::move(loaded), "deserializing staged state");
}

}  // namespace

PendingMergeKind pending_merge_kind(const State& state) {
  // Held across all the tests, so the flags and the link address belong to the same moment.
  std::shared_lock guard(state.header_mutex);
  const uint32_t flags = state.header.flags;
  // The order decides when several flags are set: CherryPicking together with Merging gives
  // CherryPick.
  if (flags & header_flags::CherryPicking) return PendingMergeKind::CherryPick;
  if (flags & header_flags::Reverting) return PendingMergeKind::Revert;
  if (flags & header_flags::Merging) return PendingMergeKind::Merge;
  // With none of the three flags set, a non-zero link merge address still counts as a merge.
  if (!is_zero_address(state.header.link_merge_state)) return PendingMergeKind::Merge;
  return PendingMergeKind::None;
}

asio::awaitable<MergeResult<StateRef>> expect_pending_merge(RepositoryRef repository, std::optional<StateRef> staged,
                                                            PendingMergeKind expected) {
  // A state passed in is used as it is and must not be null; only an absent one is loaded.
  if (!staged) {
    VESK_CO_TRY(loaded, co_await load_pending_state(repository));
    staged = std::move(loaded);
  }
  const PendingMergeKind kind = pending_merge_kind(**staged);
  // Tested before the comparison, so passing None as the expected kind never succeeds. A pending
  // Revert with CherryPick expected gets past here and fails below.
  if (kind == PendingMergeKind::None) {
    co_return std::unexpected(internal_error_from_text<error_set::MergeError>("No merge is in progress"));
  }
  if (kind != expected) {
    co_return std::unexpected(internal_error_from_text<error_set::MergeError>("Invalid merge type"));
  }
  co_return std::move(*staged);
}

asio::awaitable<MergeResult<void>> expect_no_pending_merge(RepositoryRef repository) {
  auto staged = co_await load_staged_anchor(repository);
  // Unlike expect_pending_merge, this does not fall back to the current anchor: with no staged
  // address there is nothing to refuse.
  if (!staged || !*staged) co_return MergeResult<void>{};
  const StateRepositoryRef states = repository_states(repository);
  auto loaded = co_await deserialize_state(**staged, *states);
  if (!loaded || !state_has_merge_in_progress(**loaded)) co_return MergeResult<void>{};
  co_return std::unexpected(internal_error_from_text<error_set::MergeError>("A merge is already in progress"));
}

void copy_merged_revision_metadata(const State& from, State& to) {
  const base::Address metadata = state_metadata_address(from);
  if (!is_zero_address(metadata)) VESK_LOG_DEBUG(kBranchMergeTarget, "Merged revision metadata");
  // Runs for a zero address too, which replaces whatever metadata address the target had; only the
  // log line is conditional.
  set_state_metadata_address(to, metadata);
}

MergeKindEvents merge_kind_events(PendingMergeKind kind) {
  // The lists are positional, so each must keep the same order: conflict, resolve file and end,
  // unresolve file and end, then the two abort events.
  switch (kind) {
    case PendingMergeKind::Merge:
      return {VESK_EVENT_BRANCH_MERGE_CONFLICT, VESK_EVENT_BRANCH_MERGE_RESOLVE_FILE,
              VESK_EVENT_BRANCH_MERGE_RESOLVE_END, VESK_EVENT_BRANCH_MERGE_UNRESOLVE_FILE,
              VESK_EVENT_BRANCH_MERGE_UNRESOLVE_END, VESK_EVENT_BRANCH_MERGE_ABORT_BEGIN,
              VESK_EVENT_BRANCH_MERGE_ABORT_END};
    case PendingMergeKind::CherryPick:
      return {VESK_EVENT_CHERRY_PICK_CONFLICT, VESK_EVENT_CHERRY_PICK_RESOLVE_FILE, VESK_EVENT_CHERRY_PICK_RESOLVE_END,
              VESK_EVENT_CHERRY_PICK_UNRESOLVE_FILE, VESK_EVENT_CHERRY_PICK_UNRESOLVE_END,
              VESK_EVENT_CHERRY_PICK_ABORT_BEGIN, VESK_EVENT_CHERRY_PICK_ABORT_END};
    case PendingMergeKind::Revert:
      return {VESK_EVENT_REVERT_CONFLICT, VESK_EVENT_REVERT_RESOLVE_FILE, VESK_EVENT_REVERT_RESOLVE_END,
              VESK_EVENT_REVERT_UNRESOLVE_FILE, VESK_EVENT_REVERT_UNRESOLVE_END, VESK_EVENT_MERGE_ABORT_FIRST,
              VESK_EVENT_MERGE_ABORT_LAST};
    case PendingMergeKind::None: break;
  }
  // None ends up here and gets a value-initialised set of events.
  return {};
}

}  // namespace vesk::revision

// The amend operation: the current revision's metadata gets the new message and the call's identity
// as its committer, and is stored as a new state with the same tree, parents and number; the branch
// head and the current anchor move to it. Nothing goes to the server; the old state stays stored.
#include <string>
#include <utility>

#include "api/context/execution_context.h"
#include "api/context/metadata_events.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "api/revision/revision_commit_bodies.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/commit/finish_commit.h"
#include "revision/content/state_content_access.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/state/state_header.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"

namespace vesk::api {
namespace {

using error_set::AmendError;
using AmendResult = Result<void, AmendError>;

// The revision's metadata with the new message and, for a call with an identity, its committer (and
// its creator when none is recorded).
AmendResult amend_metadata(revision::MetadataBlob& metadata, const std::string& message, const std::string& identity) {
  constexpr std::string_view kSettingFailed = "Failed setting revision metadata";
  // The message is written in every case, even when it is empty, and before the identity is looked
  // at.
  VESK_TRY_VOID(forward<AmendError>(revision::metadata_blob_set_string(metadata, "message", message), kSettingFailed));
  // Without an identity the committer and the creator stay as they were, and only the message
  // changes.
  if (identity.empty()) return {};
  VESK_TRY_VOID(
      forward<AmendError>(revision::metadata_blob_set_string(metadata, "committed-by", identity), kSettingFailed));
  auto creator = revision::metadata_blob_get_str(metadata, "created-by");
  // A recorded creator is kept, so amending another person's revision changes only its committer.
  // A missing entry and an empty one both count as not recorded: with identity "dev-b", an empty
  // created-by becomes "dev-b" while "dev-a" stays.
  if (creator && !creator->empty()) return {};
  return forward<AmendError>(revision::metadata_blob_set_string(metadata, "created-by", identity), kSettingFailed);
}

// Returns a buffer that amend_metadata can edit. A zero address means the revision has no metadata
// and gives a new buffer. A blob that fails to load is an error, not an empty start, because
// starting empty would lose the existing entries.
asio::awaitable<Result<revision::MetadataBlob, AmendError>> current_metadata(revision::StateRepository& states,
                                                                            base::Address address) {
  if (revision::is_zero_address(address)) co_return revision::new_metadata_buffer();
  auto loaded = co_await revision::load_metadata_blob(states.objects(), address);
  VESK_CO_TRY(blob, forward<AmendError>(std::move(loaded), "Failed to deserialize metadata"));
  // The bytes are copied into a separate buffer, since amend_metadata edits in place and the
  // loaded blob is only a source here.
  revision::MetadataBlob copy = revision::new_metadata_buffer();
  copy.assign(blob.begin(), blob.end());
  co_return copy;
}

// Moves the branch head first and the current anchor second. A failed head store returns before
// the anchor is touched, so the anchor then still names the old revision. Both failures carry the
// outer text "Failed to store branch latest"; the inner text tells them apart.
asio::awaitable<AmendResult> move_branch(const revision::RepositoryRef& repository, const revision::Anchor& anchor,
                                         base::Address revision) {
  auto head = co_await revision::store_branch_head(repository, anchor.branch, revision, false);
  auto head_stored = forward<AmendError>(std::move(head), "Failed to store current branch latest");
  VESK_CO_TRY_VOID(forward(std::move(head_stored), "Failed to store branch latest"));
  auto anchored = co_await revision::store_current_anchor(repository, revision);
  auto anchor_stored = forward<AmendError>(std::move(anchored), "Failed to serialize current revision anchor");
  co_return forward(std::move(anchor_stored), "Failed to store branch latest");
}

// Builds the replacement revision completely before move_branch, so an error in loading, editing
// or storing leaves the head and the anchor on the old revision. The events come last, once both
// have moved.
asio::awaitable<AmendResult> amend(revision::RepositoryRef repository, std::string message, std::string identity) {
  auto anchor_loaded = co_await revision::load_current_anchor(repository);
  VESK_CO_TRY(anchor, forward<AmendError>(std::move(anchor_loaded), "Failed to deserialize current revision anchor"));
  revision::StateRepositoryRef states = revision::repository_states(repository);
  auto opened = co_await revision::deserialize_state(anchor.address, *states);
  VESK_CO_TRY(state, forward_with<AmendError>(std::move(opened), [&] {
    return "Failed to deserialize revision state " + base::address32_to_hex_string(anchor.address);
  }));
  // Kept from before the edit, because the check for an unchanged amend needs the address the
  // state was opened with.
  const base::Address old_metadata = revision::state_metadata_address(*state);
  auto read = co_await current_metadata(*states, old_metadata);
  VESK_CO_TRY(metadata, std::move(read));
  VESK_CO_TRY_VOID(amend_metadata(metadata, message, identity));
  auto stored_metadata = co_await revision::store_metadata_blob(states->objects(), metadata);
  VESK_CO_TRY(metadata_address, forward<AmendError>(std::move(stored_metadata), "Failed to write commit metadata"));
  // Equal addresses mean that the edit changed nothing, for example the same message from the same
  // committer. The amend is refused here, before a new state is stored or the branch moves.
  if (metadata_address == old_metadata) {
    co_return std::unexpected(error_set::new_traced<AmendError>(error_set::IdenticalMetadata{}));
  }
  // The opened state is edited in memory and stored again under a new address. The header is
  // marked dirty before the store, so that the changed metadata address is part of what gets
  // written.
  revision::set_state_metadata_address(*state, metadata_address);
  revision::mark_state_header_dirty(*state);
  auto stored = co_await revision::store_revision_state(state, states);
  VESK_CO_TRY(revision, forward<AmendError>(std::move(stored), "Failed to serialize revision state"));
  auto moved = co_await move_branch(repository, anchor, revision);
  VESK_CO_TRY_VOID(std::move(moved));
  // The parents come from the state itself, which still has those of the old revision, so the
  // event shows the new revision in place of the old one and not as its child.
  const auto [parent, merge_parent] = revision::state_parents(*state);
  revision::send_commit_event(repository->repository_id(), anchor.branch, revision,
                              revision::state_revision_number(*state), parent, merge_parent);
  // The revision is already in place at this point, so a failure to emit the entries does not fail
  // the amend.
  static_cast<void>(emit_metadata_entries(metadata));
  co_return AmendResult{};
}

asio::awaitable<CallOutcome> amend_in(revision::RepositoryRef repository, std::string message) {
  // Read while the operation runs and kept as a string, so the amend does not go back to the
  // context across its awaits.
  const std::string identity = current_execution_context()->identity();
  auto amending = amend(std::move(repository), std::move(message), identity);
  auto amended = co_await std::move(amending);
  co_return CallOutcome::from_result(amended);
}

}  // namespace

asio::awaitable<CallOutcome> revision_amend(OperationCall& call, const VeskRevisionAmendArgs& args) {
  // The message is taken out of the C arguments here. The lambda is not mutable, so a run passes
  // on a copy and leaves the captured text intact.
  RepositoryOperation operation = [message = text_of(args.message)](revision::RepositoryRef repository) {
    return amend_in(std::move(repository), message);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Write, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api

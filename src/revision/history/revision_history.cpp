/*
 * Reports a line of history to the caller as events, starting at the newest revision. One of three
 * start helpers, picked by which options are set, yields a Start, and revision_history walks from
 * there: it opens state and metadata for each revision, applies the date and branch tests, sends
 * the events and moves to the first parent. Events already sent are not taken back when a later
 * revision fails, so a caller can receive part of a history and then an error.
 */
#include "revision/history/revision_history.h"

#include <cstring>
#include <utility>

#include "base/call_event.h"
#include "base/log/log.h"
#include "error_set/messages/context.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_names.h"
#include "revision/branch/branch_resolution.h"
#include "revision/branch/remote_branch.h"
#include "revision/content/state_content_access.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/state_load.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::RevisionHistoryError;

constexpr std::string_view kRevisionHistoryTarget = "vesk_revision::revision::history";

// The reference is the branch that only_branch compares with; if unset, the first revision with a
// readable branch supplies it. given_branch is set just for a start by branch name and spares the
// opening event the metadata lookup.
struct Start {
  base::Address revision;
  std::optional<base::Id16> reference;
  std::optional<base::Id16> given_branch;
};

using StartResult = Result<Start, RevisionHistoryError>;

// A missing connection and a failed branch query both become zeros, so the walk has nothing to
// report and the call still succeeds.
storage::Task<base::Address> remote_head(const RepositoryRef& repository, base::Id16 branch) {
  auto connection = co_await get_remote_connection(*repository);
  if (!connection) co_return base::Address{};
  auto head = co_await ensure_remote_branch_exists(std::move(*connection), repository->repository_id(), branch);
  co_return head ? *head : base::Address{};
}

storage::Task<base::Address> local_head(const RepositoryRef& repository, base::Id16 branch) {
  auto head = co_await load_branch_head(repository, branch);
  co_return head ? *head : base::Address{};
}

// The branch a specifier's "branch@" part names, when it has one that can be found.
storage::Task<std::optional<base::Id16>> specifier_branch(const RepositoryRef& repository, std::string_view specifier) {
  // "main@12" gives the id of main, "@12" the working copy's branch, and text without '@' gives
  // nothing. A failed lookup also gives nothing rather than an error, since resolve_revision
  // judges the specifier itself.
  const size_t at = specifier.find('@');
  if (at == std::string_view::npos) co_return std::nullopt;
  if (at == 0) {
    auto anchor = co_await load_current_anchor(repository);
    if (!anchor) co_return std::nullopt;
    co_return anchor->branch;
  }
  auto resolved = co_await resolve_branch(repository, std::string(specifier.substr(0, at)));
  if (!resolved) co_return std::nullopt;
  co_return resolved->id;
}

storage::Task<StartResult> start_at_revision(const RepositoryRef& repository, const HistoryOptions& options) {
  Start start;
  start.reference = co_await specifier_branch(repository, *options.revision);
  auto resolved = co_await resolve_revision(options.lookup, repository, *options.revision);
  VESK_CO_TRY(revision, forward<RevisionHistoryError>(std::move(resolved), "resolving revision for history"));
  start.revision = revision;
  co_return start;
}

storage::Task<StartResult> start_at_branch(const RepositoryRef& repository, const HistoryOptions& options) {
  auto mapped = co_await resolve_branch_id_by_name(repository, *options.branch);
  VESK_CO_TRY(branch, forward<RevisionHistoryError>(std::move(mapped), error_set::msg::revision_history::kLoadingBranchName));
  // The branch serves twice: as the only_branch reference and as the branch of the opening event,
  // whatever branch the head's own metadata names.
  Start start{base::Address{}, branch, branch};
  const base::Address remote = co_await remote_head(repository, branch);
  if (options.remote) {
    start.revision = remote;
  } else {
    start.revision = co_await local_head(repository, branch);
  }
  co_return start;
}

storage::Task<StartResult> start_at_current(const RepositoryRef& repository, const HistoryOptions& options) {
  auto anchor = co_await load_current_anchor(repository);
  VESK_CO_TRY(current, forward<RevisionHistoryError>(std::move(anchor), "deserializing current anchor"));
  // The anchor's own revision stands unless a switch replaces it with a head; local is tested
  // first and wins if both are set. given_branch stays empty, so the opening event takes its
  // branch from the first revision's metadata.
  Start start{current.address, current.branch, std::nullopt};
  if (options.local) {
    start.revision = co_await local_head(repository, current.branch);
  } else if (options.remote) {
    start.revision = co_await remote_head(repository, current.branch);
  }
  co_return start;
}

// The copy length comes from the C type, so the source must hold at least that many bytes.
VeskId c_id(const base::Id16& id) {
  VeskId out;
  std::memcpy(out.bytes, id.bytes.data(), sizeof out.bytes);
  return out;
}

VeskAddress c_address(const base::Address& address) {
  VeskAddress out;
  std::memcpy(out.bytes, address.bytes.data(), sizeof out.bytes);
  return out;
}

void send_branch_event(const RepositoryContext& repository, const base::Id16& branch) {
  base::send_call_event_data(VESK_EVENT_REVISION_HISTORY_BEGIN,
                             VeskRevisionHistoryBranchEventData{c_id(repository.repository_id()), c_id(branch)});
}

void send_entry_event(const State& state, const base::Address& revision) {
  const auto [parent, merge_parent] = state_parents(state);
  base::send_call_event_data(VESK_EVENT_REVISION_HISTORY_ENTRY,
                             VeskRevisionHistoryEntryEventData{c_address(revision), state_revision_number(state),
                                                               c_address(parent), c_address(merge_parent)});
}

// The branch of the history's branch event: the one given, else the first revision's.
HistoryResult::error_type branch_unreadable(error_set::Traced<error_set::MetadataError> error) {
  auto traced = error_set::add_context(std::move(error), "getting branch from metadata");
  return error_set::wrap_as_internal<RevisionHistoryError>(error_set::into_boxed(std::move(traced)));
}

}  // namespace

storage::Task<HistoryResult> revision_history(RepositoryRef repository, HistoryOptions options,
                                              MetadataEntrySender send_metadata) {
  if (options.revision && options.branch) {
    VESK_LOG_DEBUG(kRevisionHistoryTarget, "Revision and branch are mutually exclusive options.");
    co_return std::unexpected(error_set::internal_from_text<RevisionHistoryError>(kRevisionAndBranchGiven));
  }
  // StartResult needs a value before the start is chosen; each of the three branches below
  // replaces it, so this text never reaches the caller.
  StartResult found = std::unexpected(error_set::internal_from_text<RevisionHistoryError>("no start"));
  if (options.revision) {
    found = co_await start_at_revision(repository, options);
  } else if (options.branch) {
    found = co_await start_at_branch(repository, options);
  } else {
    found = co_await start_at_current(repository, options);
  }
  VESK_CO_TRY(start, std::move(found));
  std::optional<base::Id16> reference = options.only_branch ? start.reference : std::nullopt;

  StateRepositoryRef states = repository_states(repository);
  uint32_t allowed = options.length != 0 ? options.length : kDefaultHistoryLength;
  base::Address current = start.revision;
  bool first = true;
  while (allowed > 0 && !is_zero_address(current)) {
    auto opened = co_await deserialize_state(current, *states);
    VESK_CO_TRY(state, forward<RevisionHistoryError>(std::move(opened), "deserializing state"));
    const base::Address metadata_address = state_metadata_address(*state);
    // A revision with a zero metadata address keeps this empty blob, and its entry event goes out
    // with no metadata entries after it.
    MetadataBlob metadata;
    if (!is_zero_address(metadata_address)) {
      auto loaded = co_await load_metadata_blob(states->objects(), metadata_address);
      VESK_CO_TRY(blob, forward<RevisionHistoryError>(std::move(loaded), "deserializing metadata"));
      metadata = std::move(blob);
    }

    if (options.date != 0) {
      auto timestamp = metadata_blob_get_timestamp(metadata);
      // This test comes before anything is sent for the revision, so one that is too old is left
      // out, and if it is the first, no branch event goes out either. A timestamp that cannot be
      // read does not stop the walk.
      if (timestamp && *timestamp < options.date) break;
    }
    bool branch_changed = false;
    if (options.only_branch) {
      auto branch = metadata_blob_get_branch(metadata);
      if (branch) {
        if (!reference) {
          reference = *branch;
        } else {
          // The flag is acted on only after the events are sent: with reference A and revisions on
          // branches A, A, B, A, the first three are reported and the walk stops at B.
          branch_changed = *branch != *reference;
        }
      }
    }
    if (first) {
      if (start.given_branch) {
        send_branch_event(*repository, *start.given_branch);
      } else {
        auto branch = metadata_blob_get_branch(metadata);
        // An unreadable branch is an error only for the first revision, and only when the caller
        // named no branch; the call then ends before any event is sent.
        if (!branch) co_return std::unexpected(branch_unreadable(std::move(branch.error())));
        send_branch_event(*repository, *branch);
      }
      first = false;
    }
    send_entry_event(*state, current);
    if (!is_zero_address(metadata_address)) {
      VESK_CO_TRY_VOID(forward<RevisionHistoryError>(send_metadata(metadata), "sending metadata event"));
    }
    if (branch_changed) break;
    --allowed;
    current = state_parent(*state);
  }
  co_return HistoryResult{};
}

}  // namespace vesk::revision

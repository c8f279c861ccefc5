// The second half of a merge into another branch: the new state becomes a committed revision of the
// target branch in the content store, the fragments the server lacks are uploaded, and the server
// is asked to move the target branch to it. Objects written to the store stay whatever follows.
#include <chrono>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/call_event.h"
#include "base/log/log.h"
#include "base/runtime/interval.h"
#include "base/runtime/spawn.h"
#include "revision/branch/push_fragment_query.h"
#include "revision/branch/push_fragment_upload.h"
#include "revision/branch/push_progress.h"
#include "revision/collect/collect_state_fragments.h"
#include "revision/commit/fragment_and_rehash.h"
#include "revision/commit/revision_metadata.h"
#include "revision/commit/weave_history.h"
#include "revision/content/remote_session_source.h"
#include "revision/content/state_content_access.h"
#include "revision/errors/internal_errors.h"
#include "revision/merge/merge_into.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/repository/connection_settings.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/content_object_store.h"
#include "revision/state/store_state.h"
#include "revision/util/join_failure.h"
#include "storage/write/write_tracker.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::MergeError;

constexpr std::string_view kMergeIntoCommitTarget = "vesk_revision::branch::merge";
// Spaces the progress events of report_upload only; the upload itself does not wait on it.
constexpr auto kUploadReportPeriod = std::chrono::seconds(1);

// Both successful endings send this, in the link form too: with the local revision when there was
// no connection, and with the server's answer after a push. A return with an error sends no end
// event.
void send_end(const base::Address& revision, uint64_t number) {
  VeskBranchMergeIntoEndEventData data{};
  std::copy(revision.bytes.begin(), revision.bytes.end(), data.revision.bytes);
  data.revision_number = number;
  base::send_call_event_data(VESK_EVENT_BRANCH_MERGE_INTO_FIRST + 6, data);
}

// Sent once the upload task has been joined, so the count is final, whereas the last periodic
// report may lag behind it.
void send_count_uploaded(uint64_t uploaded) {
  base::send_call_event_data(VESK_EVENT_BRANCH_MERGE_INTO_FIRST + 5, VeskBranchMergeIntoCountEventData{uploaded});
}

// Loops without an end of its own: upload() spawns it beside the transfer and aborts it when the
// transfer is over. It holds its own reference to the counters, and it loads the two separately,
// so one event may pair values read a moment apart.
asio::awaitable<void> report_upload(PushProgressRef progress) {
  base::Interval interval(kUploadReportPeriod);
  for (;;) {
    co_await interval.tick();
    const VeskBranchMergeIntoUploadEventData data{progress->fragments_uploaded.load(),
                                                  progress->fragments_total.load()};
    base::send_call_event_data(VESK_EVENT_BRANCH_MERGE_INTO_FIRST + 4, data);
  }
}

// Stores N as a committed revision; its address.
asio::awaitable<MergeResult<base::Address>> commit_merged(const MergeIntoCommit& commit) {
  const RepositoryRef& repository = commit.repository;
  const StateRef& merged = commit.merged;
  const StateRepositoryRef states = repository_states(repository);
  // N was built from the state of T, so this is the metadata it came with. It must be read before
  // the new address replaces it further down; an all-zero address means there is none to start
  // from, and the commit fails.
  const base::Address metadata_address = state_metadata_address(*merged);
  if (metadata_address == base::Address{}) {
    co_return std::unexpected(internal_error_from_text<MergeError>("Failed to deserialize metadata"));
  }
  ContentObjectStore store(state_content_access(repository));
  auto loading = co_await load_metadata_blob(store, metadata_address);
  VESK_CO_TRY(blob, forward<MergeError>(std::move(loading), "deserializing metadata"));
  auto writing = write_revision_metadata(std::move(blob), repository, commit.target_branch, commit.message, {});
  auto written = co_await std::move(writing);
  VESK_CO_TRY(metadata, forward<MergeError>(std::move(written), "preparing commit metadata"));
  storage::TrackerHandle tracker = storage::new_write_tracker();
  // The rehash inputs below dereference the root, so a repository context without a working tree
  // has to be turned away first.
  if (!repository->working_tree_root()) {
    co_return std::unexpected(error_set::new_traced<MergeError>(
        error_set::InvalidArguments{"repository context has no working-tree path"}));
  }
  // The rehash gets its own handle on the tracker and on the metadata. The inputs are moved into
  // the task, so no handle on the tracker stays behind in this variable.
  FragmentInputs inputs{repository, merged,  *repository->working_tree_root(), std::nullopt, tracker,
                        metadata,   nullptr, commit.rehash_branch,              false};
  auto rehashing = fragment_and_rehash_tree(std::move(inputs));
  auto rehashed = co_await std::move(rehashing);
  // The tracker's last handle: the drain is refused while another one lives.
  auto draining = storage::await_all(std::move(tracker));
  // The drain is awaited before either result is looked at, so a failed rehash still waits for the
  // writes it had started. The rehash error is then reported ahead of a drain error.
  auto drained = co_await std::move(draining);
  VESK_CO_TRY_VOID(forward<MergeError>(std::move(rehashed), "rehashing commit"));
  VESK_CO_TRY_VOID(forward<MergeError>(std::move(drained), "draining rehash tracker"));
  if (!commit.link_form) VESK_LOG_DEBUG(kMergeIntoCommitTarget, "Rehashed state");
  // From here on the header of N is completed, and all of it has to happen before the state is
  // stored: merge flags cleared, both parents set, the new metadata address filled in and the
  // history woven. A change made after the store would not be in the committed revision.
  clear_state_merge_flags(*merged);
  // The parent is T, not C, so the revision continues the target branch; C is recorded only as the
  // merge parent.
  set_state_parent(*merged, commit.target_head);
  set_state_merge_parent(*merged, revision_state_address(*commit.current));
  auto storing_metadata = co_await store_metadata_blob(store, *metadata);
  VESK_CO_TRY(new_metadata, forward<MergeError>(std::move(storing_metadata), "serializing metadata"));
  // The metadata blob is stored first because its address goes into the state.
  set_state_metadata_address(*merged, new_metadata);
  auto weaving = weave_history(states, merged, false);
  auto woven = co_await std::move(weaving);
  VESK_CO_TRY_VOID(forward<MergeError>(std::move(woven), "weaving history"));
  auto storing = co_await store_revision_state(merged, states);
  // The address handed back is the one the store gave the finished state; the push later offers
  // exactly this address to the server.
  co_return forward<MergeError>(std::move(storing), "serializing state");
}

// Sends the missing fragments. The link form awaits the transfer directly and stays silent; the
// whole-branch form runs it as a task so that progress can be reported meanwhile.
asio::awaitable<MergeResult<void>> upload(const MergeIntoCommit& commit, std::vector<base::AddressWithId> missing,
                                          storage::RemoteSource source, PushProgressRef progress) {
  auto uploading = push_upload_fragments(std::move(missing), commit.repository, std::move(source), progress);
  if (commit.link_form) {
    auto uploaded = co_await std::move(uploading);
    co_return forward<MergeError>(std::move(uploaded), "pushing fragments");
  }
  auto task = base::spawn(std::move(uploading));
  auto reporter = base::spawn(report_upload(progress));
  auto joined = co_await task.join();
  // The reporter is stopped and joined before the result of the transfer is examined, so it is
  // gone on the failure paths too and no progress event can follow the final count.
  reporter.abort();
  auto stopped = co_await reporter.join();
  (void)stopped;  // the reporter ends only by being aborted
  // Two layers of failure: the join fails when the task itself did not finish normally, and the
  // value inside carries the upload's own error.
  if (!joined) {
    co_return std::unexpected(
        internal_error_from_join_failure<MergeError>(join_failure_of(joined.error()), "task failure"));
  }
  VESK_CO_TRY_VOID(forward<MergeError>(std::move(*joined), "pushing fragments"));
  send_count_uploaded(progress->fragments_uploaded.load());
  co_return MergeResult<void>{};
}

}  // namespace

// Runs in a fixed order: commit locally, collect what N adds to T, connect, ask which fragments
// are missing, upload them, and only then move the branch, so that the server is not pointed at a
// revision whose fragments have not been sent. The commit is held by value, which keeps it alive
// for the helpers that take it by reference.
asio::awaitable<MergeResult<void>> commit_and_push_merge_into(MergeIntoCommit commit) {
  VESK_CO_TRY(revision, co_await commit_merged(commit));
  const uint64_t number = state_revision_number(*commit.merged);
  if (!commit.link_form) {
    VESK_LOG_DEBUG(kMergeIntoCommitTarget, "Calculating new fragments from {} to {}",
                   base::address32_to_hex_string(revision_state_address(*commit.target_state)),
                   base::address32_to_hex_string(revision));
  }
  // Compares the state of T with N, so it has to follow commit_merged, which finishes N.
  auto collecting = collect_state_fragments(commit.repository, commit.target_state, commit.merged, true);
  auto collected = co_await std::move(collecting);
  VESK_CO_TRY(fragments, forward<MergeError>(std::move(collected), "collecting new fragments"));

  auto connecting = get_remote_connection(*commit.repository);
  auto connected = co_await std::move(connecting);
  // A failed connection is the one failure after the commit that does not become an error.
  // Failures from the session onwards are returned, although the local revision is already stored
  // by then.
  if (!connected) {
    send_end(revision, number);
    co_return MergeResult<void>{};
  }
  RemoteConnectionRef connection = *connected;
  auto progress = std::make_shared<PushProgress>();
  if (!commit.link_form) {
    // This is the number of collected fragments, before the query narrows them to those the server
    // lacks. With 10 collected and 4 missing, the event says 10 and the upload gets 4.
    base::send_call_event_data(VESK_EVENT_BRANCH_MERGE_INTO_FIRST + 3, VeskBranchMergeIntoCountEventData{fragments.size()});
  }
  storage::RemoteSource source = make_remote_session_source(commit.repository);
  auto opening = source->get_or_populate_session();
  auto opened = co_await std::move(opening);
  VESK_CO_TRY_VOID(forward<MergeError>(std::move(opened), "opening storage session"));
  auto asking = connection->revision_client(commit.repository->repository_id());
  auto asked = co_await std::move(asking);
  VESK_CO_TRY(client, forward<MergeError>(std::move(asked), "acquiring revision protocol"));
  auto querying = query_missing_fragments(connection_query_batch(*connection), std::move(fragments), source);
  auto queried = co_await std::move(querying);
  VESK_CO_TRY(missing, forward<MergeError>(std::move(queried), "querying fragments"));
  // An error here returns before the push, so the target branch on the server is not asked to
  // move.
  VESK_CO_TRY_VOID(co_await upload(commit, std::move(missing), source, progress));
  auto pushing = client->branch_push(commit.target_branch, revision, false, false);
  auto pushed = co_await std::move(pushing);
  VESK_CO_TRY(answer, forward<MergeError>(std::move(pushed), "pushing branch"));
  // An answer can arrive without an error and still not be the wanted result. A fast-forward merge
  // on the server means the branch ended at a revision other than the one built here, so it is
  // reported as a failure naming that revision.
  if (answer.fast_forward_merged) {
    co_return std::unexpected(internal_error_from_string<MergeError>(fmt::format(
        "Branch was fast-forward merged to revision {}", base::address32_to_hex_string(answer.revision_signature))));
  }
  // A revision number of zero marks a refused move; the signature then names the revision the
  // branch stands at.
  if (answer.revision_number == 0) {
    co_return std::unexpected(internal_error_from_string<MergeError>(fmt::format(
        "Branch on remote has moved to revision {}", base::address32_to_hex_string(answer.revision_signature))));
  }
  // The address and number come from the server's answer, not from the values computed locally.
  send_end(answer.revision_signature, answer.revision_number);
  co_return MergeResult<void>{};
}

}  // namespace vesk::revision

/*
 * Turns the content of the current revision into a new revision whose only parent is the server's
 * head. restore_revision takes the diff from the current state to the head, inverts it and stages
 * it on a separately loaded copy of the head state; the helpers then rewrite that one staging
 * state in turn, setting its pins, metadata, hashes, parent and history, until it is stored and
 * gets its address. Links whose pins the head moved travel beside the change list as a list of
 * their own. The current anchor and the branch head are written last, after the push step has
 * returned without an error, so a failure before that leaves both as they were.
 */
#include "revision/sync/revision_restore.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "base/call_event.h"
#include "base/log/log.h"
#include "base/runtime/interval.h"
#include "base/runtime/spawn.h"
#include "error_set/convert.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/push_fragment_query.h"
#include "revision/branch/push_fragment_upload.h"
#include "revision/branch/push_progress.h"
#include "revision/branch/remote_branch.h"
#include "revision/change/node_change.h"
#include "revision/collect/collect_state_fragments.h"
#include "revision/commit/fragment_and_rehash.h"
#include "revision/commit/revision_metadata.h"
#include "revision/commit/weave_history.h"
#include "revision/content/remote_session_source.h"
#include "revision/content/state_content_access.h"
#include "revision/diff/state_diff_paths.h"
#include "revision/history/find_revision.h"
#include "revision/link/found_link.h"
#include "revision/link/link_retarget.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/path/resolve.h"
#include "revision/realize/realize_progress.h"
#include "revision/repository/connection_settings.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/content_object_store.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "revision/sync/working_tree_changes.h"
#include "storage/write/write_tracker.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::RestoreError;
template <class T>
using RestoreResult = Result<T, RestoreError>;

constexpr std::string_view kRevisionRestoreTarget = "vesk_revision::revision::restore";
// A full run sends 166, one 167 per change, 168, then 173 and 174 around the staging, 169 to 171
// around the upload and 172 last. A dry run stops after 168, and a run that finds no connection at
// the push leaves out 169 to 171. A step that fails can leave a begin event without its end: a
// failed query for missing fragments returns after 169 and before 171.
constexpr uint32_t kChangesFound = 166;
constexpr uint32_t kChangedFile = 167;
constexpr uint32_t kChangesListed = 168;
constexpr uint32_t kUploadBegin = 169;
constexpr uint32_t kUploadProgress = 170;
constexpr uint32_t kUploadEnd = 171;
constexpr uint32_t kRestored = 172;
constexpr uint32_t kRealizeBegin = 173;
constexpr uint32_t kRealizeEnd = 174;

std::string restore_hex(const base::Address& address) { return base::address32_to_hex_string(address); }

// The three preconditions of restore_revision fail through here as internal errors, so the text is
// what tells them apart.
RestoreResult<void> refuse(std::string_view text) {
  return std::unexpected(error_set::internal_from_text<RestoreError>(text));
}

void send_count(uint32_t type, uint64_t count) { base::send_call_event_data(type, count); }

asio::awaitable<RestoreResult<StateRef>> load_state(const StateRepositoryRef& states, const base::Address& address,
                                                    std::string_view context) {
  auto loading = deserialize_state(address, *states);
  auto loaded = co_await std::move(loading);
  co_return forward<RestoreError>(std::move(loaded), context);
}

// The server's head of the branch; all zero without a connection.
asio::awaitable<RestoreResult<base::Address>> remote_head_of(const RepositoryRef& repository,
                                                             const base::Id16& branch) {
  auto connecting = get_remote_connection(*repository);
  auto connection = co_await std::move(connecting);
  // A missing connection is no error at this point, but the zero address makes restore_revision
  // refuse with "Invalid head". A fetch that fails on an open connection is returned as an error
  // instead.
  if (!connection) co_return base::Address{};
  auto fetching = fetch_remote_branch(std::move(*connection), repository->repository_id(), branch);
  auto fetched = co_await std::move(fetching);
  VESK_CO_TRY(record, forward<RestoreError>(std::move(fetched), "loading remote head"));
  co_return record.latest;
}

// Whether `current` lies on the first-parent line below `head`.
asio::awaitable<bool> head_contains(const RepositoryRef& repository, const base::Id16& branch,
                                    const base::Address& head, const State& current) {
  const base::Address wanted = revision_state_address(current);
  const uint64_t number = state_revision_number(current);
  // Revision numbers fall along the line, so the walk can stop as soon as it is below the number
  // sought. With the head at 15 and the current revision at 12, revisions 15, 14 and 13 continue;
  // at 12 the address either matches or the walk goes on to 11, which aborts it without reading
  // the rest of the history.
  RevisionMatcher matcher = [wanted, number](const State& state, const MetadataBlob*) {
    if (revision_state_address(state) == wanted) return SearchVerdict::Match;
    if (state_revision_number(state) < number) return SearchVerdict::Abort;
    return SearchVerdict::Continue;
  };
  auto searching = search_branch_history(repository, SearchStart{branch, head}, std::nullopt, false,
                                         std::move(matcher));
  auto found = co_await std::move(searching);
  co_return found.has_value();
}

// A link of the current revision that the head pins at another revision of the same repository.
struct RestoredPin {
  RepoPath path;
  LinkEntry entry;  // the current revision's
};

// Tells the answer "no link stands there" from a lookup that failed. restored_pins skips the entry
// for these four kinds and passes any other error up, so that a failure to read the head is not
// taken for a link the head lacks.
bool no_link_found(error_set::ErrorKind kind) {
  using error_set::ErrorKind;
  return kind == ErrorKind::NodeNotFound || kind == ErrorKind::InvalidPath || kind == ErrorKind::NotALink ||
         kind == ErrorKind::LinkNotFound;
}

// The current revision's links whose pins the head moved. A link the head lacks, or holds as
// another node, is a change of the host's own tree, which the state diff reports by itself.
asio::awaitable<RestoreResult<std::vector<RestoredPin>>> restored_pins(const RepositoryRef& repository,
                                                                      const StateRef& current, const StateRef& head) {
  const StateRepositoryRef states = repository_states(repository);
  auto listing = co_await load_link_list(current, *states);
  VESK_CO_TRY(entries, forward<RestoreError>(std::move(listing), "listing links"));
  std::vector<RestoredPin> pins;
  for (const LinkEntry& entry : entries) {
    // The node id belongs to the current state, so it is turned into a path first and the head is
    // asked by path. A link that the head holds only at another path is therefore not found and
    // gets no pin here.
    auto naming = co_await node_path_in_state(current, *states, entry.local_node);
    VESK_CO_TRY(text, forward<RestoreError>(std::move(naming), "resolving link node path"));
    auto parsed = repo_path_from_relative(text);
    VESK_CO_TRY(path, forward<RestoreError>(std::move(parsed), "resolving link node path"));
    auto finding = co_await find_link(repository, head, path);
    if (!finding && no_link_found(finding.error().inner.kind())) continue;
    VESK_CO_TRY(found, forward<RestoreError>(std::move(finding), "loading head link"));
    // Two cases need no pin: the head links another repository at this path, which is left to the
    // state diff, or it pins the same revision. Only the signature is compared, so an entry that
    // differs from the head's in its branch alone is skipped as well.
    if (found.linked->repository_id() != entry.link_id || found.entry.signature == entry.signature) continue;
    pins.push_back(RestoredPin{std::move(path), entry});
  }
  co_return pins;
}

// True strictly below a pin, not at the pin itself. Overlap alone would also hold for the link's
// own path and for the directories above it, which the length test rules out: for a pin at
// "libs/core" (9 characters), "libs/core/a.c" (13) counts, while "libs/core" (9) and "libs" (4) do
// not.
bool below_restored_pin(const RepoPath& path, const std::vector<RestoredPin>& pins) {
  return std::any_of(pins.begin(), pins.end(), [&](const RestoredPin& pin) {
    return path.text().size() > pin.path.text().size() && repo_paths_overlap(path, pin.path);
  });
}

// The end of a move between a linked repository and the host (or another repository) that lies
// outside the restored pins: the deletion of its source, or the addition at its destination.
NodeChange outer_end_of_move(NodeChange move, bool destination_below) {
  // The move must have its from_path set, which the caller has checked. For a move from "a.c" to
  // "libs/core/a.c" with a pin at "libs/core", what remains is the deletion of "a.c"; for the
  // reverse move it is the addition of "a.c", whose path and `to` side are already right.
  if (destination_below) {
    move.action = NodeChangeAction::Delete;
    move.path = *move.from_path;
    // The `from` side stays as it is, because report_changes reads the node of a deletion from
    // there. The emptied side names the same repository and state as the side that is kept, so the
    // result does not point into the linked repository any more.
    move.to = empty_change_side(move.from.repository, move.from.state);
  } else {
    move.action = NodeChangeAction::Add;
    move.from = empty_change_side(move.to.repository, move.to.state);
  }
  move.from_path.reset();
  return move;
}

// The state diff walks into a moved pin and reports the linked repository's changes below it; the
// restore moves the pin back instead, so what lies below it is left out. A move with one end below
// such a pin keeps its other end: the pin brings back the file on its own side of the move.
std::vector<NodeChange> leave_out_below_pins(std::vector<NodeChange> changes, const std::vector<RestoredPin>& pins) {
  std::vector<NodeChange> kept;
  for (NodeChange& change : changes) {
    const bool destination_below = below_restored_pin(change.path, pins);
    const bool moved = change.action == NodeChangeAction::Move && change.from_path.has_value();
    const bool source_below = moved && below_restored_pin(*change.from_path, pins);
    // Equal answers mean that the whole change lies on one side of the pins: it is kept if outside
    // and dropped if below. With different answers only a move is cut down to its outer end. A
    // plain change below a pin has no source, so it gets past both branches and is dropped.
    if (destination_below == source_below) {
      if (!destination_below) kept.push_back(std::move(change));
    } else if (moved) {
      kept.push_back(outer_end_of_move(std::move(change), destination_below));
    }
  }
  return kept;
}

// Pins the staging state's links at the current revision's revisions again; the working tree shows
// those revisions below the links already, so no file is written.
asio::awaitable<RestoreResult<void>> restage_pins(const RepositoryRef& repository, const StateRef& staging,
                                                  const std::vector<RestoredPin>& pins) {
  for (const RestoredPin& pin : pins) {
    // restored_pins found a link at this path in the head, and the staging state started as the
    // head. A missing link is therefore an error here and not an entry to skip.
    auto finding = co_await find_link(repository, staging, pin.path);
    VESK_CO_TRY(found, forward<RestoreError>(std::move(finding), "loading head link"));
    auto staging_link = co_await stage_link_update(repository, staging, std::move(found), pin.path,
                                                   pin.entry.signature, pin.entry.branch, LinkFiles::Leave);
    VESK_CO_TRY_VOID(forward<RestoreError>(std::move(staging_link), "staging link pin"));
  }
  co_return RestoreResult<void>{};
}

// Events 166, one 167 per change (the node of the side the change leads to; a deletion's own) and 168.
asio::awaitable<RestoreResult<void>> report_changes(const RepositoryRef& repository,
                                                    const std::vector<NodeChange>& changes) {
  send_count(kChangesFound, changes.size());
  for (const NodeChange& change : changes) {
    const NodeChangeState& side = change.action == NodeChangeAction::Delete ? change.from : change.to;
    // A change below a link lies in the linked repository's state.
    const StateRepositoryRef states = repository_states(side.repository ? side.repository : repository);
    auto reading = read_node_in_state(side.state, *states, side.node);
    auto read = co_await std::move(reading);
    VESK_CO_TRY(node, forward<RestoreError>(std::move(read), "deserializing state node block"));
    // The event data holds a bare pointer into this string. The string is handed over together
    // with the data, so the characters live as long as the event does and not just for this pass
    // of the loop.
    auto path = std::make_shared<std::string>(change.path.text());
    VeskRevisionRestoreFileEventData data{};
    data.path = VeskCString{path->c_str(), path->size()};
    data.action = static_cast<uint32_t>(change.action);
    data.size = node.size;
    data.is_file = (node.flags & node_flags::File) != 0 ? 1 : 0;
    // A directory has no flag of its own: it is a node that carries neither File nor Link.
    data.is_directory = (node.flags & (node_flags::File | node_flags::Link)) == 0 ? 1 : 0;
    data.is_link = (node.flags & node_flags::Link) != 0 ? 1 : 0;
    base::send_call_event_data(kChangedFile, data, std::move(path));
  }
  send_count(kChangesListed, changes.size());
  co_return RestoreResult<void>{};
}

// The metadata of the new revision: the message (the caller's, else the restored revision's, which
// must be readable either way), the branch and "restored-from".
asio::awaitable<RestoreResult<MetadataRef>> restore_metadata(const RepositoryRef& repository, const StateRef& staging,
                                                             const base::Id16& branch, const base::Address& restored,
                                                             std::optional<std::string> message) {
  // restore_revision has by now put the restored revision's metadata address on the staging state.
  // If that revision had none, the address the staging state already carried is read instead, and
  // only a zero there fails.
  const base::Address address = state_metadata_address(*staging);
  if (address == base::Address{}) {
    co_return std::unexpected(error_set::internal_from_text<RestoreError>("Failed to deserialize metadata"));
  }
  const StateRepositoryRef states = repository_states(repository);
  auto loading = load_metadata_blob(states->objects(), address);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(original, forward<RestoreError>(std::move(loaded), "deserializing original metadata"));
  auto reading = metadata_blob_get_str(original, "message");
  VESK_CO_TRY(stored_message, forward<RestoreError>(std::move(reading), "reading commit message from metadata"));
  // Only an absent message falls back to the stored one; an empty string given by the caller
  // counts as a message and is kept.
  std::string text = message.value_or(std::string(stored_message));
  // The text goes into a new buffer and not into the original blob, so other entries of the
  // restored revision's metadata are not carried over.
  auto writing = write_revision_metadata(new_metadata_buffer(), repository, branch, std::move(text), MetadataArrays{});
  auto written = co_await std::move(writing);
  VESK_CO_TRY(metadata, forward<RestoreError>(std::move(written), "preparing commit metadata"));
  // The blob behind a MetadataRef is const, so the last entry is added to a copy, which is then
  // wrapped in a handle of its own.
  MetadataBlob blob = *metadata;
  VESK_CO_TRY_VOID(
      forward<RestoreError>(metadata_blob_set_address(blob, "restored-from", restored), "preparing commit metadata"));
  co_return std::make_shared<const MetadataBlob>(std::move(blob));
}

// Brings the hashes of the staging tree up to date after its nodes and pins have changed. It has
// to run before store_new_revision, which derives the revision's address from the state as it then
// stands.
asio::awaitable<RestoreResult<void>> rehash_staging(const RepositoryRef& repository, const StateRef& staging,
                                                    const MetadataRef& metadata, const base::Id16& branch) {
  auto root = working_tree_path(*repository);
  VESK_CO_TRY(working_root, forward<RestoreError>(std::move(root), "resolving working-tree root"));
  storage::TrackerHandle tracker = storage::new_write_tracker();
  FragmentInputs inputs{repository, staging, std::move(working_root), std::nullopt, tracker, metadata, nullptr, branch, false};
  auto rehashing = fragment_and_rehash_tree(std::move(inputs));
  auto rehashed = co_await std::move(rehashing);
  // The writes are drained before either result is looked at, so that a rehash that fails half way
  // does not return while writes it started are still running. If both fail, the drain error is
  // the one reported.
  auto draining = storage::await_all(std::move(tracker));
  auto drained = co_await std::move(draining);
  VESK_CO_TRY_VOID(forward<RestoreError>(std::move(drained), "draining rehash tracker"));
  VESK_CO_TRY_VOID(forward<RestoreError>(std::move(rehashed), "rehashing state"));
  VESK_LOG_DEBUG(kRevisionRestoreTarget, "Rehashed state");
  co_return RestoreResult<void>{};
}

// The tracker's other handle lives only as long as the store that writes through it.
asio::awaitable<MetadataResult<base::Address>> store_tracked_metadata(RepositoryRef repository,
                                                                      storage::TrackerHandle tracker,
                                                                      MetadataRef metadata) {
  ContentObjectStore tracked(state_content_access(repository, std::move(tracker)));
  co_return co_await store_metadata_blob(tracked, *metadata);
}

// The staging state as a plain child of the head, with its metadata, history and address.
asio::awaitable<RestoreResult<base::Address>> store_new_revision(const RepositoryRef& repository,
                                                                 const StateRef& staging, const MetadataRef& metadata,
                                                                 const base::Address& head) {
  // The staging state was loaded from the head and would otherwise carry on the head's own parents
  // and merge flags. If the head is a merge, the new revision would then look like a merge too,
  // although it has the head as its single parent.
  clear_state_merge_flags(*staging);
  set_state_merge_parent(*staging, base::Address{});
  set_state_parent(*staging, head);
  const StateRepositoryRef states = repository_states(repository);
  storage::TrackerHandle tracker = storage::new_write_tracker();
  auto storing_metadata = store_tracked_metadata(repository, tracker, metadata);
  auto stored_metadata = co_await std::move(storing_metadata);
  // As in rehash_staging, the drain comes before the checks. The address is put on the state only
  // when both the storing and the drained writes succeeded, so the state does not come to name
  // metadata whose write failed.
  auto draining = storage::await_all(std::move(tracker));
  auto drained = co_await std::move(draining);
  VESK_CO_TRY(metadata_address, forward<RestoreError>(std::move(stored_metadata), "serializing metadata"));
  VESK_CO_TRY_VOID(forward<RestoreError>(std::move(drained), "serializing metadata"));
  set_state_metadata_address(*staging, metadata_address);
  auto weaving = weave_history(states, staging, false);
  auto woven = co_await std::move(weaving);
  VESK_CO_TRY_VOID(forward<RestoreError>(std::move(woven), "weaving history"));
  // Parent, metadata address and history are all in place here. The store returns the address of
  // what it writes, so a change made to the staging state after it would not belong to the
  // revision that gets pushed.
  mark_state_header_dirty(*staging);
  auto storing = store_revision_state(staging, states);
  auto stored = co_await std::move(storing);
  co_return forward<RestoreError>(std::move(stored), "serializing new state");
}

// Starts out as the revision just stored locally, with `pushed` false, and is replaced by the
// server's answer when the push goes through. record_new_head takes either form, so a run without
// a connection still moves the local anchor and branch head.
struct NewHead {
  base::Address address;
  uint64_t number = 0;
  bool pushed = false;
};

// The loop has no end of its own: upload_fragments aborts the task once the upload is over. The
// payload is two 64-bit counters, uploaded first and total second.
asio::awaitable<void> report_upload(PushProgressRef progress) {
  base::Interval interval(std::chrono::seconds(1));
  for (;;) {
    co_await interval.tick();
    const uint64_t counters[2] = {progress->fragments_uploaded.load(), progress->fragments_total.load()};
    base::send_call_event_data(kUploadProgress, counters);
  }
}

asio::awaitable<RestoreResult<void>> upload_fragments(const RepositoryRef& repository, storage::RemoteSource source,
                                                      std::vector<base::AddressWithId> fragments,
                                                      std::optional<uint64_t> query_batch) {
  auto querying = query_missing_fragments(query_batch, std::move(fragments), source);
  auto queried = co_await std::move(querying);
  VESK_CO_TRY(missing, forward<RestoreError>(std::move(queried), "querying missing fragments from server"));
  auto progress = std::make_shared<PushProgress>();
  // The total counts what the server lacks, not what was collected. If 500 fragments were
  // collected and the server has 460 of them, event 169 carries 500 while the progress events
  // count towards 40.
  progress->fragments_total = missing.size();
  auto reporter = base::spawn(report_upload(progress));
  // The upload runs as a task of its own too, so a panic in it comes back through join as an error
  // and the reporter is still stopped.
  auto uploading = base::spawn(push_upload_fragments(std::move(missing), repository, source, progress));
  auto joined = co_await uploading.join();
  // The reporter is stopped and the end event sent before the outcome is examined. A failed upload
  // thus also sends event 171, with the number of fragments that did get through.
  reporter.abort();
  base::send_call_event_data(kUploadEnd, progress->fragments_uploaded.load());
  if (!joined) {
    co_return std::unexpected(error_set::add_context(
        error_set::internal_from_text<RestoreError>(joined.error().message), "push task panicked"));
  }
  co_return forward<RestoreError>(std::move(*joined), "pushing fragments to remote");
}

// Uploads what the server lacks and moves the server's head; without a connection the revision stays
// local.
asio::awaitable<RestoreResult<NewHead>> push_new_revision(const RepositoryRef& repository, const base::Id16& branch,
                                                          const StateRef& head, const StateRef& staging,
                                                          NewHead local) {
  // `head` is the base the new fragments are collected against. This happens before the connection
  // is asked for, so a failure to collect fails the restore even when nothing could be pushed.
  auto collecting = collect_state_fragments(repository, head, staging, true);
  auto collected = co_await std::move(collecting);
  VESK_CO_TRY(fragments, forward<RestoreError>(std::move(collected), "collecting new fragments"));
  auto connecting = get_remote_connection(*repository);
  auto connection = co_await std::move(connecting);
  if (!connection) co_return local;
  send_count(kUploadBegin, fragments.size());
  storage::RemoteSource source = make_remote_session_source(repository);
  auto starting = source->get_or_populate_session();
  auto started = co_await std::move(starting);
  VESK_CO_TRY_VOID(forward<RestoreError>(std::move(started), "opening storage session"));
  auto asking = (*connection)->revision_client(repository->repository_id());
  auto asked = co_await std::move(asking);
  VESK_CO_TRY(client, forward<RestoreError>(std::move(asked), "opening revision protocol"));
  // The fragments go up before the head pointer moves, and a failed upload returns before
  // branch_push. The server's branch is thus not asked to point at a revision whose fragments it
  // may still lack.
  auto uploading = upload_fragments(repository, source, std::move(fragments), connection_query_batch(**connection));
  VESK_CO_TRY_VOID(co_await std::move(uploading));
  auto pushing = client->branch_push(branch, local.address, false, false);
  auto pushed = co_await std::move(pushing);
  VESK_CO_TRY(answer, forward<RestoreError>(std::move(pushed), "pushing branch head pointer"));
  // A rebased push means that the server's head is not the revision built here. Like the next case
  // it is returned as an error, so record_new_head does not run; the revision already stored
  // locally stays behind without becoming the head.
  if (answer.fast_forward_merged) {
    co_return std::unexpected(error_set::internal_from_owned_text<RestoreError>(
        "Branch was rebased before being pushed " + restore_hex(answer.revision_signature)));
  }
  // A revision number of 0 marks a push that did not move the branch to this revision; the
  // signature in the answer only goes into the error text.
  if (answer.revision_number == 0) {
    co_return std::unexpected(error_set::internal_from_owned_text<RestoreError>(
        "Branch was moved before being pushed " + restore_hex(answer.revision_signature)));
  }
  // Address and number come from the server's answer and not from `local`, and these are what gets
  // recorded and reported.
  co_return NewHead{answer.revision_signature, answer.revision_number, true};
}

// Makes the new revision the current one, drops the staged state that belonged to the previous
// one, and then moves the branch head. The first failure ends it, so the branch head is not moved
// if the anchor could not be written.
asio::awaitable<RestoreResult<void>> record_new_head(const RepositoryRef& repository, const base::Id16& branch,
                                                     const NewHead& head) {
  auto anchoring = co_await store_current_anchor(repository, head.address);
  VESK_CO_TRY_VOID(forward<RestoreError>(std::move(anchoring), "storing current revision anchor"));
  const base::Address cleared{};
  co_await store_staged_anchor(repository, cleared);
  auto storing = store_branch_head(repository, branch, head.address, head.pushed);
  auto stored = co_await std::move(storing);
  VESK_CO_TRY_VOID(forward<RestoreError>(std::move(stored), "storing branch head"));
  // The last synced revision advances only when the server took the push. For a revision that
  // stayed local it keeps its old value, while the local branch head already names the new one.
  if (head.pushed) co_await store_branch_last_sync(repository, BranchValueWrite{branch, head.address});
  co_return RestoreResult<void>{};
}

// Stages the changes that make the head into the current revision, and the current revision's pins of
// the links the head moved; the working tree already holds them.
asio::awaitable<RestoreResult<StateRef>> stage_changes(const RepositoryRef& repository, const base::Address& head,
                                                       std::vector<NodeChange> changes,
                                                       const std::vector<RestoredPin>& pins) {
  const StateRepositoryRef states = repository_states(repository);
  // Loaded here and not passed in, because this state is changed from now on, while the caller
  // still needs the head state unchanged as the base for collecting fragments.
  VESK_CO_TRY(staging, co_await load_state(states, head, "deserializing head state for staging"));
  send_count(kRealizeBegin, changes.size());
  // Taken before the list is moved away below, since the end event reports the same count as the
  // begin event.
  const uint64_t count = changes.size();
  RealizeOptions options;
  options.stage_only = true;
  auto list = std::make_shared<const std::vector<NodeChange>>(std::move(changes));
  auto realizing = realize_changes_in_working_tree(repository, std::move(list), staging, new_realize_progress(), options);
  auto realized = co_await std::move(realizing);
  VESK_CO_TRY_VOID(forward<RestoreError>(std::move(realized), "realizing changes on state"));
  VESK_CO_TRY_VOID(co_await restage_pins(repository, staging, pins));
  VESK_LOG_DEBUG(kRevisionRestoreTarget, "Realized changes on state");
  send_count(kRealizeEnd, count);
  co_return staging;
}

}  // namespace

asio::awaitable<RestoreResult<void>> restore_revision(RepositoryRef repository, RestoreRequest request) {
  auto anchor = co_await load_current_anchor(repository);
  VESK_CO_TRY(current, forward<RestoreError>(std::move(anchor), "loading current anchor"));
  VESK_CO_TRY(remote_head, co_await remote_head_of(repository, current.branch));
  // `force` does not lift this refusal: without a head there is nothing to use as the new
  // revision's parent. It does lift the next one, about the local head, and the one about the
  // history below.
  if (remote_head == base::Address{}) co_return refuse("Invalid head");
  auto local = co_await load_branch_head(repository, current.branch);
  VESK_CO_TRY(local_head, forward<RestoreError>(std::move(local), "loading local head"));
  if (local_head != remote_head && !request.force) co_return refuse("Branch behind latest revision");

  const StateRepositoryRef states = repository_states(repository);
  VESK_CO_TRY(current_state, co_await load_state(states, current.address, "deserializing current state"));
  VESK_LOG_DEBUG(kRevisionRestoreTarget, "Restoring {}", restore_hex(current.address));
  if (!request.force) {
    auto checking = head_contains(repository, current.branch, remote_head, *current_state);
    const bool contained = co_await std::move(checking);
    if (!contained) co_return refuse("Branch divergent from remote");
  }
  VESK_CO_TRY(head_state, co_await load_state(states, remote_head, "deserializing head state"));
  auto diffing = collect_state_diff(repository, current_state, repository, head_state, std::nullopt, 0);
  auto diffed = co_await std::move(diffing);
  VESK_CO_TRY(changes, forward<RestoreError>(std::move(diffed), "diffing states"));
  // The diff leads from the current revision to the head, while the staging needs the way back. A
  // file the head added comes out of the diff as an addition and leaves this call as a deletion.
  invert_changes(changes);
  VESK_CO_TRY(pins, co_await restored_pins(repository, current_state, head_state));
  changes = leave_out_below_pins(std::move(changes), pins);
  VESK_LOG_DEBUG(kRevisionRestoreTarget, "Found {} change(s) to make on current head {}", changes.size(), restore_hex(remote_head));
  VESK_CO_TRY_VOID(co_await report_changes(repository, changes));
  // Returns before anything is staged or stored, so a dry run ends with the change events.
  if (request.dry_run) co_return RestoreResult<void>{};

  VESK_CO_TRY(staging, co_await stage_changes(repository, remote_head, std::move(changes), pins));
  // restore_metadata reads the message through the staging state, which was loaded from the head.
  // Without this step the new revision would fall back to the head's message and not to the
  // restored revision's.
  const base::Address current_metadata = state_metadata_address(*current_state);
  if (current_metadata != base::Address{}) set_state_metadata_address(*staging, current_metadata);
  VESK_LOG_DEBUG(kRevisionRestoreTarget, "Merged metadata on state");
  auto preparing = restore_metadata(repository, staging, current.branch, current.address, std::move(request.message));
  VESK_CO_TRY(metadata, co_await std::move(preparing));
  VESK_CO_TRY_VOID(co_await rehash_staging(repository, staging, metadata, current.branch));
  VESK_CO_TRY(address, co_await store_new_revision(repository, staging, metadata, remote_head));
  VESK_LOG_DEBUG(kRevisionRestoreTarget, "Calculating new fragments from {} to {}", restore_hex(remote_head), restore_hex(address));
  // The number is read after store_new_revision has put the staging state on top of the head,
  // because it has to be that of the new revision.
  const NewHead stored{address, state_revision_number(*staging), false};
  auto pushing = push_new_revision(repository, current.branch, head_state, staging, stored);
  VESK_CO_TRY(head, co_await std::move(pushing));
  VESK_CO_TRY_VOID(co_await record_new_head(repository, current.branch, head));
  // The payload is 40 bytes: the 32 address bytes, then the number at offset 32, which is a
  // multiple of 8 and so leaves no padding between the two.
  struct {
    uint8_t revision[32];
    uint64_t revision_number;
  } done{};
  std::memcpy(done.revision, head.address.bytes.data(), 32);
  done.revision_number = head.number;
  base::send_call_event_data(kRestored, done);
  co_return RestoreResult<void>{};
}

}  // namespace vesk::revision

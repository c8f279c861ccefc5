/*
 * Publishes a planned list of revisions to the server, one at a time. `push_branch` gets the plan
 * and hands it to `Publisher`, whose `publish` takes each revision through its links, a possible
 * change of parent, the fragment upload and finally the server's branch push. `current_latest_`
 * and `plan_.remote_latest` carry the last accepted address from one revision to the next, so the
 * revisions cannot be reordered or run in parallel. Links recurse into `push_branch` with a
 * growing list of enclosing repositories, which ends cycles.
 */
#include "revision/branch/branch_push.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>
#include <utility>

#include <fmt/core.h>

#include "base/call_event.h"
#include "base/log/log.h"
#include "base/runtime/spawn.h"
#include "error_set/convert.h"
#include "error_set/messages/context.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_push_plan.h"
#include "revision/branch/push_fragment_upload.h"
#include "revision/collect/collect_state_fragments.h"
#include "revision/repository/connection_settings.h"
#include "revision/content/state_content_access.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"
#include "revision/state/state_metadata.h"
#include "revision/state/store_state.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::PushError;
namespace msg = error_set::msg::branch_push;

constexpr std::string_view kTarget = "vesk_revision::branch::push";

error_set::Traced<PushError> owned_refusal(std::string text) {
  return error_set::internal_from_owned_text<PushError>(
      std::move(text), error_set::SourcePosition::of(std::source_location::current()));
}

// Taking the array by reference makes `sizeof out` the full 32 bytes; with a plain pointer
// parameter it would be the size of a pointer.
void copy_address(uint8_t (&out)[32], const base::Address& address) {
  std::memcpy(out, address.bytes.data(), sizeof out);
}

// The event data only points at the message text, so the string lives in a shared allocation that
// is handed over together with the event.
void send_revision_end(const base::Address& previous, const base::Address& latest, uint64_t number,
                       std::string message, bool fast_forward_merged) {
  auto held = std::make_shared<std::string>(std::move(message));
  VeskBranchPushRevisionEndEventData data{};
  copy_address(data.previous_latest, previous);
  copy_address(data.latest, latest);
  data.revision_number = number;
  data.message = VeskCString{held->c_str(), held->size()};
  data.fast_forward_merged = fast_forward_merged ? 1 : 0;
  base::send_call_event_data(75, data, std::move(held));
}

void send_revision(uint32_t type, const base::Address& revision) {
  VeskBranchPushRevisionEventData data{};
  copy_address(data.revision, revision);
  base::send_call_event_data(type, data);
}

}  // namespace

// Example: A links to B and B links back to A. A's push starts with an empty list and gives B {A};
// B's own links are checked against {A, B}, so the link to A is found there and the recursion
// stops.
std::vector<base::Id16> enclosing_for_links(const PushRequest& request) {
  std::vector<base::Id16> enclosing = request.enclosing;
  enclosing.push_back(request.repository->repository_id());
  return enclosing;
}

bool links_back(const std::vector<base::Id16>& enclosing, const base::Id16& linked) {
  if (std::find(enclosing.begin(), enclosing.end(), linked) == enclosing.end()) return false;
  VESK_LOG_WARN(kTarget, "Not pushing link with ID {}: its repository is already being pushed",
                base::id16_to_hex_string(linked));
  return true;
}

namespace {

// Publishes the plan's revisions oldest first; records the last accepted one as the local head.
class Publisher {
 public:
  // Keeps references to the request and the plan, so both have to outlive the publisher and any
  // coroutine started from it.
  Publisher(const PushRequest& request, PushPlan& plan)
      : request_(request), plan_(plan), states_(repository_states(request.repository)) {}

  // The plan lists revisions from newest to oldest, hence the reverse iteration: each parent must
  // be accepted before its child is published. The first failure ends the run, and revisions
  // accepted before it stay on the server.
  asio::awaitable<PushResult<void>> run() {
    for (auto it = plan_.revisions_to_push.rbegin(); it != plan_.revisions_to_push.rend(); ++it) {
      auto publishing = publish(*it);
      VESK_CO_TRY_VOID(co_await std::move(publishing));
    }
    VESK_LOG_DEBUG(kTarget, "All revisions pushed, updating current local latest to {}",
                   base::address32_to_hex_string(current_latest_));
    const RepositoryRef& repository = request_.repository;
    const bool own_repository = !repository->is_layer() && !repository->is_linked();
    // `current_latest_` is still zero when no revision of this branch was published, and then the
    // head must stay as it is. A fast-forward merge has already stored the head in
    // `record_answer`. For layers and linked repositories this step leaves the head alone.
    if (current_latest_ != base::Address{} && own_repository && !head_stored_ && !request_.switches.dry_run) {
      auto storing = store_branch_head(repository, request_.branch, current_latest_, true);
      auto stored = co_await std::move(storing);
      VESK_CO_TRY_VOID(forward<PushError>(std::move(stored), msg::kSettingNewLatestRevisionForBranch));
      const BranchValueWrite synced{request_.branch, current_latest_};
      co_await store_branch_last_sync(repository, synced);
    }
    co_return PushResult<void>{};
  }

 private:
  asio::awaitable<PushResult<StateRef>> load(base::Address address, std::string_view context) {
    auto loading = deserialize_state(address, *states_);
    auto loaded = co_await std::move(loading);
    co_return forward<PushError>(std::move(loaded), context);
  }

  // Pushes the exact state each link pins, before the revision that refers to it is published. The
  // nested requests inherit the switches, so a dry run stays dry and a forced push stays forced
  // through all levels.
  asio::awaitable<PushResult<void>> push_links(const StateRef& state) {
    auto listing = load_link_list(state, *states_);
    auto links = co_await std::move(listing);
    // A link list that cannot be loaded counts as having no links; the revision is still
    // published.
    if (!links) co_return PushResult<void>{};
    const std::vector<base::Id16> enclosing = enclosing_for_links(request_);
    for (const LinkEntry& link : *links) {
      if (links_back(enclosing, link.link_id)) continue;
      auto connecting = connect_repository_remote(request_.repository, link.link_id);
      RepositoryRef linked = co_await std::move(connecting);
      auto link_states = repository_states(linked);
      auto loading = deserialize_state(link.signature, *link_states);
      auto loaded = co_await std::move(loading);
      VESK_CO_TRY(link_state, forward<PushError>(std::move(loaded), msg::kDeserializingLinkState));
      // A link without a branch of its own follows the branch being pushed.
      const base::Id16 branch = link.branch == base::Id16{} ? request_.branch : link.branch;
      VESK_LOG_DEBUG(kTarget, "Pushing link changes for link ID {} on branch {} at revision {}",
                     base::id16_to_hex_string(link.link_id), base::id16_to_hex_string(branch),
                     base::address32_to_hex_string(link.signature));
      PushRequest nested{request_.fast_forward_merge, std::move(linked), std::move(link_state), branch, link.signature,
                         request_.switches, enclosing};
      auto pushing = push_branch(std::move(nested));
      auto pushed = co_await std::move(pushing);
      if (!pushed) {
        // The nested error is replaced by this text, so the caller learns which link failed but
        // not why.
        co_return std::unexpected(
            owned_refusal(fmt::format("Failed to push link with ID {}", base::id16_to_hex_string(link.link_id))));
      }
    }
    co_return PushResult<void>{};
  }

  // Gives the revision the last accepted one as parent when they differ; its new address.
  asio::awaitable<PushResult<base::Address>> reparent(const StateRef& state, base::Address revision) {
    // Example: local history is A, B, C and the server accepts B under the new address B'. C still
    // names B as its parent, which differs from `current_latest_`, so C is stored again with
    // parent B' and its new address is returned. For the first revision `current_latest_` is zero
    // and nothing changes.
    const base::Address parent = state_parent(*state);
    if (current_latest_ == base::Address{} || parent == current_latest_) co_return revision;
    VeskBranchPushReparentEventData data{};
    copy_address(data.revision, revision);
    copy_address(data.old_parent, parent);
    copy_address(data.new_parent, current_latest_);
    base::send_call_event_data(66, data);
    // Changes the loaded state in place. `upload` receives the same state afterwards and so
    // compares it with the new parent, which is why reparenting has to come first.
    set_state_parent(*state, current_latest_);
    auto storing = store_revision_state(state, states_);
    auto stored = co_await std::move(storing);
    VESK_CO_TRY(address, forward<PushError>(std::move(stored), "serializing state"));
    send_revision(67, address);
    co_return address;
  }

  asio::awaitable<PushResult<void>> upload(const StateRef& state, base::Address revision) {
    const base::Address parent_address = state_parent(*state);
    auto parent_loading = load(parent_address, msg::kDeserializingParentState);
    VESK_CO_TRY(parent, co_await std::move(parent_loading));
    VESK_LOG_DEBUG(kTarget, "Calculating new fragments from {} to {}", base::address32_to_hex_string(parent_address),
                   base::address32_to_hex_string(revision));
    // Collects what is new relative to the parent; the server is then asked which of these
    // fragments it lacks, and just those are uploaded.
    auto collecting = collect_state_fragments(request_.repository, parent, state, true);
    auto collected = co_await std::move(collecting);
    VESK_CO_TRY(fragments, forward<PushError>(std::move(collected), "collecting new fragments"));
    const base::Address merge_parent = state_merge_parent(*state);
    // The merge parent's own address is added to the query as well, under a zero id, since the
    // comparison above is made against the first parent.
    if (merge_parent != base::Address{}) fragments.push_back(base::address_with_zero_id(merge_parent));
    // Shared between this coroutine, the upload and the spawned reporter, so the counters stay
    // valid whichever of them ends last.
    auto progress = std::make_shared<PushProgress>();
    auto querying = query_missing_fragments(connection_query_batch(*plan_.connection), std::move(fragments), plan_.source);
    VESK_CO_TRY(missing, co_await std::move(querying));
    const VeskBranchPushUploadBeginEventData begin{missing.size(), 0};
    base::send_call_event_data(68, begin);
    auto reporter = base::spawn(report_push_progress(progress));
    // A dry run still sends event 68 with the number of missing fragments, but uploads none of
    // them.
    if (!request_.switches.dry_run) {
      auto uploading = push_upload_fragments(std::move(missing), request_.repository, plan_.source, progress);
      auto uploaded = co_await std::move(uploading);
      if (!uploaded) {
        reporter.abort();
        co_return std::unexpected(std::move(uploaded.error()));
      }
    }
    // The periodic reporter is stopped before the final progress is sent from here. It must be
    // aborted on the error path above too, or it would go on running after the upload has ended.
    reporter.abort();
    send_push_progress(*progress);
    const VeskBranchPushUploadEndEventData end{progress->fragments_uploaded.load(), progress->bytes_uploaded.load()};
    base::send_call_event_data(70, end);
    co_return PushResult<void>{};
  }

  asio::awaitable<PushResult<uint64_t>> revision_number_of(base::Address revision) {
    auto loading = load(revision, msg::kDeserializingCurrentLatestState);
    VESK_CO_TRY(state, co_await std::move(loading));
    co_return state_revision_number(*state);
  }

  asio::awaitable<PushResult<BranchPushAnswer>> push_to_server(base::Address revision) {
    auto pushing = plan_.client->branch_push(request_.branch, revision, request_.switches.force,
                                             request_.fast_forward_merge);
    auto pushed = co_await std::move(pushing);
    // Success and every error but `NotFound` are final. On `NotFound` the branch is created again
    // and the push repeated once; a second `NotFound` is returned to the caller, so this cannot
    // loop.
    if (pushed || !pushed.error().inner.is<error_set::NotFound>()) {
      co_return forward<PushError>(std::move(pushed), msg::kPushingBranchToRemote);
    }
    VESK_LOG_DEBUG(kTarget, "Branch push returned NotFound, recreating branch on server");
    send_revision(71, plan_.remote_latest);
    auto creating = create_branch_on_server(request_, plan_);
    VESK_CO_TRY_VOID(co_await std::move(creating));
    send_revision(72, plan_.remote_latest);
    auto again = plan_.client->branch_push(request_.branch, revision, request_.switches.force,
                                           request_.fast_forward_merge);
    auto retried = co_await std::move(again);
    co_return forward<PushError>(std::move(retried), msg::kPushingBranchToRemote);
  }

  // Handles three kinds of answer: merged by the server, refused, and accepted. The merged case is
  // tested first, so the zero revision number that marks a refusal is looked at only for answers
  // that were not merged.
  asio::awaitable<PushResult<void>> record_answer(base::Address revision, const base::Address& previous,
                                                  BranchPushAnswer answer) {
    const base::Address signature = answer.revision_signature;
    std::string message = answer.message.value_or("");
    if (answer.fast_forward_merged) {
      auto storing = store_branch_head(request_.repository, request_.branch, signature, false);
      auto stored = co_await std::move(storing);
      VESK_CO_TRY_VOID(forward<PushError>(std::move(stored), msg::kSettingNewLatestRevisionForBranch));
      const BranchValueWrite synced{request_.branch, signature};
      co_await store_branch_last_sync(request_.repository, synced);
      // Both move to the server's address, not to the one that was sent, so the next revision is
      // reparented onto what the server really holds.
      plan_.remote_latest = current_latest_ = signature;
      send_revision_end(previous, signature, answer.revision_number, std::move(message), true);
      head_stored_ = true;
      co_return PushResult<void>{};
    }
    // Number 0 means that nothing was accepted, and the signature then names the server's current
    // latest. An answer with number 0 and signature X gives "Remote latest has moved to X" unless
    // a fast-forward merge was asked for.
    if (answer.revision_number == 0) {
      if (request_.fast_forward_merge) {
        co_return std::unexpected(
            owned_refusal("Fast-forward merge failed due to conflicts, sync and merge locally to resolve"));
      }
      co_return std::unexpected(owned_refusal(fmt::format(
          "Remote latest has moved to {} and automatic rebase not possible", base::address32_to_hex_string(signature))));
    }
    // The server may accept the revision under another address; listeners are told of both so that
    // they can match them up.
    if (signature != revision) {
      VeskBranchPushRevisionRenamedEventData renamed{};
      copy_address(renamed.revision, revision);
      copy_address(renamed.signature, signature);
      renamed.revision_number = answer.revision_number;
      base::send_call_event_data(74, renamed);
    }
    plan_.remote_latest = current_latest_ = signature;
    auto numbering = revision_number_of(signature);
    VESK_CO_TRY(number, co_await std::move(numbering));
    send_revision_end(previous, signature, number, std::move(message), false);
    if (!request_.switches.dry_run) {
      const BranchValueWrite synced{request_.branch, signature};
      co_await store_branch_last_sync(request_.repository, synced);
    }
    co_return PushResult<void>{};
  }

  // The order of steps matters: linked repositories first, then the parent, because it changes the
  // address, then the fragments, and the server's branch pointer last, when the data it refers to
  // is uploaded.
  asio::awaitable<PushResult<void>> publish(base::Address revision) {
    auto loading = load(revision, msg::kDeserializingRevisionState);
    VESK_CO_TRY(state, co_await std::move(loading));
    auto linking = push_links(state);
    VESK_CO_TRY_VOID(co_await std::move(linking));
    auto reparenting = reparent(state, revision);
    VESK_CO_TRY(address, co_await std::move(reparenting));
    auto uploading = upload(state, address);
    VESK_CO_TRY_VOID(co_await std::move(uploading));
    auto reading = state_metadata_branch(state, *states_);
    const base::Id16 recorded = co_await std::move(reading);
    // The list can hold revisions recorded on another branch, such as those of a parent branch the
    // server lacks. Their links and fragments are uploaded, but the server's pointer for the
    // pushed branch is not moved to them and `current_latest_` stays unchanged.
    if (recorded != request_.branch) co_return PushResult<void>{};

    // Taken by value, because `record_answer` overwrites `plan_.remote_latest` before it sends the
    // end event that reports the old address.
    const base::Address previous = plan_.remote_latest;
    VeskBranchPushRevisionBeginEventData begin{};
    copy_address(begin.remote_latest, plan_.remote_latest);
    copy_address(begin.revision, address);
    base::send_call_event_data(73, begin);
    // Nothing is sent when the server's latest is already this address. A dry run takes the same
    // path and advances `current_latest_` as if the server had accepted, so later revisions are
    // reported in the same way.
    if (request_.switches.dry_run || plan_.remote_latest == address) {
      current_latest_ = address;
      auto numbering = revision_number_of(address);
      VESK_CO_TRY(number, co_await std::move(numbering));
      send_revision_end(previous, address, number, std::string(), false);
      if (!request_.switches.dry_run) {
        const BranchValueWrite synced{request_.branch, address};
        co_await store_branch_last_sync(request_.repository, synced);
      }
      co_return PushResult<void>{};
    }
    auto pushing = push_to_server(address);
    VESK_CO_TRY(answer, co_await std::move(pushing));
    auto recording = record_answer(address, previous, std::move(answer));
    co_return co_await std::move(recording);
  }

  const PushRequest& request_;
  PushPlan& plan_;
  const StateRepositoryRef states_;
  // Address of the last accepted revision of the pushed branch; zero until there is one.
  base::Address current_latest_;
  bool head_stored_ = false;
};

}  // namespace

asio::awaitable<PushResult<void>> push_branch(PushRequest request) {
  auto planning = plan_branch_push(request);
  VESK_CO_TRY(plan, co_await std::move(planning));
  // An empty plan means that there is nothing to publish, which counts as success.
  if (!plan) co_return PushResult<void>{};
  // The request and the plan live in this coroutine's frame, which lasts until the awaited run is
  // finished.
  Publisher publisher(request, *plan);
  auto publishing = publisher.run();
  co_return co_await std::move(publishing);
}

}  // namespace vesk::revision

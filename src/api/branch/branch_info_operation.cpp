// Branch info: the branch the caller names (the working copy's when none), its local record beside
// the server's, and the texts of whichever metadata copy is newer, sent as one event.
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "api/branch/branch_info_event.h"
#include "api/branch/branch_operations.h"
#include "base/call_event.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_list.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_stack_records.h"

namespace vesk::api {
namespace {

using error_set::BranchInfoError;
using revision::BranchInfoResult;
using revision::RepositoryRef;

// Looks up one branch and packs what is known of it into a single flat event. report_branch_info
// starts find_and_report, which fills in a missing name, waits for the lookup and passes the
// result to send_info_event. That function keeps the texts and stack entries in a shared holder,
// because the event record has only pointers and lengths that refer to them. If the anchor or the
// lookup fails, no event is sent and the failure becomes the call's outcome.
VeskCString c_string_of(const std::string& text) { return VeskCString{text.c_str(), text.size()}; }

asio::awaitable<BranchInfoResult<std::string>> current_branch_text(const RepositoryRef& repository) {
  auto anchor = co_await revision::load_current_anchor(repository);
  if (!anchor) {
    co_return std::unexpected(error_set::forward_failure<BranchInfoError>(
        std::move(anchor.error()), "Failed to deserialize current revision anchor", std::source_location::current()));
  }
  co_return base::id16_to_hex_string(anchor->branch);
}

void send_info_event(const revision::BranchInfo& info) {
  struct Held {
    std::string name, category, creator;
    std::vector<VeskBranchStackEntry> stack;
  };
  const std::span<const uint8_t> blob = info.metadata;
  // The record built below points into this holder, so its strings and vector must be complete
  // before their addresses are taken and must not change afterwards. Moving the shared pointer at
  // the end leaves the held object in place, so those pointers stay valid.
  auto held = std::make_shared<Held>();
  auto name = revision::read_branch_name(blob);
  // A name that is missing, unreadable or empty is replaced by the branch id in hexadecimal, while
  // category and creator simply stay empty.
  held->name = name && !name->empty() ? std::move(*name) : base::id16_to_hex_string(info.branch.id);
  auto category = revision::read_branch_category(blob);
  if (category) held->category = std::move(*category);
  auto creator = revision::read_branch_creator(blob);
  if (creator) held->creator = std::move(*creator);
  const std::vector<revision::BranchStackEntry> stack = revision::read_branch_stack(blob);
  held->stack = revision::branch_stack_records(stack);

  const revision::ResolvedBranch* local = info.branch.local ? &info.branch : nullptr;
  // `info.branch` may itself be the server's record. With a local branch and no `info.server`,
  // this is null and remote_latest stays zero; with a branch that is not local and no
  // `info.server`, `info.branch` fills remote_latest and local_latest stays zero.
  const revision::ResolvedBranch* server = info.server ? &*info.server : (info.branch.local ? nullptr : &info.branch);
  // Zeroed first, so a side that is absent or an empty stack shows as zero bytes.
  BranchInfoEventData data{};
  std::memcpy(data.id, info.branch.id.bytes.data(), sizeof data.id);
  data.name = c_string_of(held->name);
  data.category = c_string_of(held->category);
  if (local) std::memcpy(data.local_latest, local->latest.bytes.data(), sizeof data.local_latest);
  if (server) std::memcpy(data.remote_latest, server->latest.bytes.data(), sizeof data.remote_latest);
  // Parent and branch point repeat the first stack entry; the full stack travels separately in
  // `data.stack`.
  if (!stack.empty()) {
    std::memcpy(data.parent, stack.front().parent.bytes.data(), sizeof data.parent);
    std::memcpy(data.branch_point, stack.front().branch_point.bytes.data(), sizeof data.branch_point);
  }
  data.creator = c_string_of(held->creator);
  data.created = revision::read_branch_created(blob);
  data.stack = VeskArray{held->stack.empty() ? nullptr : held->stack.data(), held->stack.size()};
  // The local record decides the flag when there is one: live locally but deleted on the server
  // gives 0. One of the two pointers is set in every case.
  const revision::ResolvedBranch* flagged = local ? local : server;
  data.branch_flag = flagged && flagged->deleted ? 1 : 0;
  base::send_call_event_data(kBranchInfoEvent, data, std::move(held));
}

asio::awaitable<BranchInfoResult<void>> find_and_report(RepositoryRef repository, std::string branch) {
  // The anchor is read only when no name was given, so a named branch can be reported even if the
  // anchor cannot be loaded.
  if (branch.empty()) {
    VESK_CO_TRY(current, co_await current_branch_text(repository));
    branch = std::move(current);
  }
  auto finding = revision::branch_info(repository, std::move(branch));
  VESK_CO_TRY(info, co_await std::move(finding));
  send_info_event(info);
  co_return BranchInfoResult<void>{};
}

}  // namespace

asio::awaitable<CallOutcome> report_branch_info(RepositoryRef repository, std::string branch) {
  auto reporting = find_and_report(std::move(repository), std::move(branch));
  auto reported = co_await std::move(reporting);
  co_return CallOutcome::from_result(reported);
}

}  // namespace vesk::api

// Branch diff: the two branches the caller names (the source defaults to the working copy's), the
// latest revision of each (the server's when it is newer), the difference over their merge base,
// and the events that report it once it is complete.
#include <utility>

#include "api/branch/branch_operations.h"
#include "api/context/branch_diff_events.h"
#include "base/runtime/spawn.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_diff.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_resolution.h"
#include "revision/content/state_content_access.h"
#include "revision/path/resolve.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/state.h"
#include "revision/state/state_load.h"

namespace vesk::api {
namespace {

using error_set::BranchError;
using revision::BranchResult;
using revision::RepositoryRef;
using revision::ResolvedBranch;

// Computes and reports the difference between two branches, using the all-zero address as the mark
// for "no revision known". Control runs from report_branch_diff into diff_and_report, which
// resolves both names, checks the path, settles one latest revision per side and only then starts
// the diff. For each side the local head is read first and then weighed against the server's,
// unless the call is local only or no connection can be had. A zero address may pass through the
// helpers, but it ends the call with an error before the diff begins.
bool is_zero(const base::Address& address) { return address == base::Address{}; }

// A given source is returned untouched, without loading the anchor. Otherwise the anchor's branch
// id is written as hexadecimal text, so that resolve_branch handles a defaulted source the same
// way as a typed one.
asio::awaitable<BranchResult<std::string>> source_text(const RepositoryRef& repository, std::string source) {
  if (!source.empty()) co_return source;
  auto anchor = co_await revision::load_current_anchor(repository);
  if (!anchor) co_return std::unexpected(into_branch_error(std::move(anchor.error())));
  co_return base::id16_to_hex_string(anchor->branch);
}

// Has three outcomes: an empty path succeeds with no restriction, a usable path becomes relative
// to the working tree's root, and a missing root or a path that cannot be converted is an error.
// An absent value therefore never stands for a failure.
BranchResult<std::optional<revision::RepoPath>> path_restriction(const RepositoryRef& repository,
                                                                 const std::string& path) {
  if (path.empty()) return std::optional<revision::RepoPath>{};
  auto root = revision::working_tree_path(*repository);
  if (!root) {
    return std::unexpected(error_set::new_traced<BranchError>(
        error_set::InvalidArguments{"repository context has no working-tree path"}));
  }
  auto relative = revision::repo_path_from_fs_path(root->string(), path);
  if (!relative) return std::unexpected(into_branch_error(std::move(relative.error())));
  return std::optional<revision::RepoPath>(std::move(*relative));
}

// A head that fails to load becomes the zero address instead of an error, because the server may
// still supply a revision for this branch.
asio::awaitable<base::Address> local_head(const RepositoryRef& repository, const base::Id16& branch) {
  auto head = co_await revision::load_branch_head(repository, branch);
  co_return head ? *head : base::Address{};
}

// The local latest revision unless the server's is known to be newer.
asio::awaitable<base::Address> newer_of(const RepositoryRef& repository, base::Address local, base::Address remote) {
  // With no local revision there is nothing to compare, so the server's address wins even if it is
  // zero too; diff_and_report catches that case.
  if (is_zero(local)) co_return remote;
  revision::StateRepositoryRef states = revision::repository_states(repository);
  auto local_state = co_await revision::deserialize_state(local, *states);
  // A local state that cannot be read gives way to the server's address; two lines on, an
  // unreadable server state leaves the local one standing.
  if (!local_state) co_return remote;
  auto remote_state = co_await revision::deserialize_state(remote, *states);
  if (!remote_state) co_return local;
  const uint64_t local_number = revision::state_revision_number(**local_state);
  const uint64_t remote_number = revision::state_revision_number(**remote_state);
  // Local 5 against remote 7 picks the remote; 7 against 7 keeps the local, since a tie is not
  // newer. A local number of 0 is not compared at all, so 0 against 3 also keeps the local.
  co_return local_number != 0 && remote_number > local_number ? remote : local;
}

// One address for each side of the diff; a zero address means that no revision was found for that
// side.
struct Latest {
  base::Address source;
  base::Address target;
};

// The latest revisions on the server of both sides, looked up at the same time.
asio::awaitable<BranchResult<Latest>> remote_latest(revision::RemoteConnectionRef connection, base::Id16 repository_id,
                                                    const ResolvedBranch& source, const ResolvedBranch& target) {
  // Both tasks are spawned before the first join, which is what lets the lookups overlap; joining
  // the source before spawning the target would run them one after the other.
  auto source_task = base::spawn(
      revision::load_remote_branch_latest(connection, repository_id, !source.local, source.id, source.latest));
  auto target_task = base::spawn(
      revision::load_remote_branch_latest(connection, repository_id, !target.local, target.id, target.latest));
  auto source_latest = co_await source_task.join();
  auto target_latest = co_await target_task.join();
  // Checked only after both joins, so neither lookup is still running when an error is returned.
  // If both failed, the source is the one reported.
  if (!source_latest) co_return std::unexpected(error_set::internal_from_text<BranchError>("loading source remote latest"));
  if (!target_latest) co_return std::unexpected(error_set::internal_from_text<BranchError>("loading target remote latest"));
  co_return Latest{*source_latest, *target_latest};
}

// Local heads are the starting point and the server can only improve on them. Having no connection
// is not an error, but a lookup that fails once connected fails the whole call.
asio::awaitable<BranchResult<Latest>> latest_revisions(const RepositoryRef& repository, const ResolvedBranch& source,
                                                       const ResolvedBranch& target) {
  Latest latest;
  latest.source = co_await local_head(repository, source.id);
  latest.target = co_await local_head(repository, target.id);
  if (revision::running_call_location().local_only) co_return latest;
  auto connection = co_await revision::get_remote_connection(*repository);
  if (!connection) co_return latest;
  VESK_CO_TRY(remote, co_await remote_latest(std::move(*connection), repository->repository_id(), source, target));
  latest.source = co_await newer_of(repository, latest.source, remote.source);
  latest.target = co_await newer_of(repository, latest.target, remote.target);
  co_return latest;
}

asio::awaitable<BranchResult<void>> diff_and_report(RepositoryRef repository, BranchDiffRequest request) {
  VESK_CO_TRY(source_name, co_await source_text(repository, std::move(request.source)));
  auto resolving_source = revision::resolve_branch(repository, std::move(source_name));
  VESK_CO_TRY(source, co_await std::move(resolving_source));
  auto resolving_target = revision::resolve_branch(repository, std::move(request.target));
  VESK_CO_TRY(target, co_await std::move(resolving_target));
  // Checked before latest_revisions, so a bad path is refused before that step asks for a
  // connection.
  VESK_CO_TRY(path, path_restriction(repository, request.path));
  VESK_CO_TRY(latest, co_await latest_revisions(repository, source, target));
  // Comes after the server had its say: a branch with no local head is still fine if the server
  // supplied its latest revision.
  if (is_zero(latest.source)) {
    co_return std::unexpected(error_set::internal_from_text<BranchError>("Unable to find latest revision of source branch"));
  }
  if (is_zero(latest.target)) {
    co_return std::unexpected(error_set::internal_from_text<BranchError>("Unable to find latest revision of target branch"));
  }

  const revision::BranchRevision from{source.id, latest.source};
  const revision::BranchRevision to{target.id, latest.target};
  const bool auto_resolve = request.auto_resolve;
  // Captures by value, so the closure holds its own repository reference, revisions and path and
  // does not depend on `request`.
  auto diff = [repository, from, to, path, auto_resolve](revision::BranchDiffSender sender) {
    return revision::diff_branches(repository, from, to, revision::ThreeWayDiffOptions{path}, auto_resolve,
                                   std::move(sender));
  };
  auto collecting = revision::collect_branch_stream<BranchError>(std::move(diff));
  VESK_CO_TRY(collected, co_await std::move(collecting));
  // Reached only when the whole stream was collected, so a diff that fails halfway sends none of
  // these events.
  emit_branch_diff_events(collected.changes, collected.pairs);
  co_return BranchResult<void>{};
}

}  // namespace

asio::awaitable<CallOutcome> report_branch_diff(RepositoryRef repository, BranchDiffRequest request) {
  auto reporting = diff_and_report(std::move(repository), std::move(request));
  auto reported = co_await std::move(reporting);
  co_return CallOutcome::from_result(reported);
}

}  // namespace vesk::api

/*
 * Settles a sync's target in stages, each leaving fewer cases for the next: a revision named in
 * the options, then what the two latest addresses and the head status say, and last a walk over
 * both histories. One SyncTarget is filled along the way and handed on by value, with an all-zero
 * address for a latest that is absent or could not be read. A separate search tells whether the
 * current revision lies in the history behind a given target.
 */
#include "revision/sync/sync_target.h"

#include <optional>
#include <utility>

#include "base/log/log.h"
#include "error_set/convert.h"
#include "error_set/error_log.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/remote_branch.h"
#include "revision/history/branch_history_walk.h"
#include "revision/history/find_revision.h"
#include "revision/history/revision_spec.h"
#include "revision/repository/remote_connect.h"

namespace vesk::revision {
namespace {

using error_set::RealizeError;

constexpr std::string_view kSyncTargetLogTarget = "vesk_revision::revision::sync";

std::string target_hex(const base::Address& address) { return base::address32_to_hex_string(address); }

// No connection and a failed branch query both end as the zero address, so the caller cannot tell
// an offline run from a branch without a remote latest.
asio::awaitable<base::Address> remote_latest_of(const RepositoryRef& repository, base::Id16 branch) {
  auto connecting = get_remote_connection(*repository);
  auto connection = co_await std::move(connecting);
  if (!connection) co_return base::Address{};
  auto asking = ensure_remote_branch_exists(std::move(*connection), repository->repository_id(), branch);
  auto latest = co_await std::move(asking);
  const base::Address remote = latest.value_or(base::Address{});
  VESK_LOG_DEBUG(kSyncTargetLogTarget, "Remote latest revision is {}", target_hex(remote));
  co_return remote;
}

// Changes just the choice; both latest addresses and the head status reach the caller as they
// were.
SyncTarget local_target(SyncTarget values) {
  values.revision = values.local_latest;
  values.from_remote = false;
  return values;
}

SyncTarget remote_target(SyncTarget values) {
  values.revision = values.remote_latest;
  values.from_remote = true;
  return values;
}

// Both latest revisions are known and the local one may be ahead of the server: decided by the
// revisions only one side has.
asio::awaitable<RealizeResult<SyncTarget>> choose_by_history(const RepositoryRef& repository, SyncTarget values,
                                                             base::Address current, bool force) {
  // The argument order fixes the sides: ahead_a holds what only the remote has, ahead_b what only
  // the local branch has. With remote 1-2-3 and local 1-2, ahead_a is {3} and ahead_b is empty, so
  // the remote latest is picked.
  auto walking = walk_branch_history(values.remote_latest, values.local_latest, repository);
  auto walked = co_await std::move(walking);
  VESK_CO_TRY(walk, forward<RealizeError>(std::move(walked), "Unable to resolve history between local and remote branch"));
  const bool remote_ahead = !walk.ahead_a.empty();
  const bool local_ahead = !walk.ahead_b.empty();
  if (!remote_ahead && !local_ahead) {
    VESK_LOG_DEBUG(kSyncTargetLogTarget, "Current revision is at local latest, nothing to sync");
    co_return local_target(values);
  }
  if (!local_ahead) {
    VESK_LOG_DEBUG(kSyncTargetLogTarget, "Remote branch is ahead of local and convergent, pick remote latest as target");
    co_return remote_target(values);
  }
  if (!remote_ahead) {
    // The server holds nothing the local branch lacks: the local latest counts as in line with it.
    values.head_status = false;
    if (!force) {
      VESK_LOG_DEBUG(kSyncTargetLogTarget, "Local branch ahead of remote and convergent, pick local latest as target");
      co_return local_target(values);
    }
    VESK_LOG_DEBUG(kSyncTargetLogTarget,
                   "Local branch ahead of remote and convergent, but pick remote latest as force flag is set");
    co_return remote_target(values);
  }
  if (force) {
    VESK_LOG_DEBUG(kSyncTargetLogTarget, "Local and remote branch has diverged, pick remote latest as force flag is set");
    co_return remote_target(values);
  }
  // Say both sides share revision 5 and went on to 6a locally and 6b remotely. A working copy at 5
  // is brought to 6a; one already at 6a has nothing left to gain locally and goes to 6b.
  if (current == values.local_latest) {
    VESK_LOG_DEBUG(kSyncTargetLogTarget,
                   "Local and remote branch has diverged, pick remote latest as target as current revision is local "
                   "latest");
    co_return remote_target(values);
  }
  VESK_LOG_DEBUG(kSyncTargetLogTarget,
                 "Local and remote branch has diverged, pick local latest as target as it is ahead of current revision");
  co_return local_target(values);
}

}  // namespace

asio::awaitable<RealizeResult<SyncTarget>> choose_sync_target(RepositoryRef repository, base::Address current,
                                                              base::Id16 branch, const SyncOptions& options) {
  SyncTarget values;
  // An unreadable head is treated as no local latest, and an unreadable status as false, which
  // below favours the remote latest whenever there is one.
  auto head = co_await load_branch_head(repository, branch);
  values.local_latest = head.value_or(base::Address{});
  auto status = co_await load_branch_head_status(repository, branch);
  values.head_status = status.value_or(false);

  // A named revision wins over everything else, force included. The branch's remote latest is not
  // asked for on this path, so remote_latest stays zero, and from_remote is false wherever the
  // lookup found the revision.
  if (options.revision) {
    auto resolving = resolve_revision(options.lookup, repository, *options.revision);
    auto resolved = co_await std::move(resolving);
    VESK_CO_TRY(revision, forward<RealizeError>(std::move(resolved), "Failed to find revision"));
    VESK_LOG_DEBUG(kSyncTargetLogTarget, "Sync resolved revision target is {}", target_hex(revision));
    values.revision = revision;
    values.from_remote = false;
    co_return values;
  }

  VESK_LOG_DEBUG(kSyncTargetLogTarget, "Local latest revision is {}", target_hex(values.local_latest));
  values.remote_latest = co_await remote_latest_of(repository, branch);
  const bool has_remote = values.remote_latest != base::Address{};
  const bool has_local = values.local_latest != base::Address{};
  // Past this test either there is no remote latest or the head status is true, so a false status
  // spares the history walk.
  if (!values.head_status && has_remote) {
    VESK_LOG_DEBUG(kSyncTargetLogTarget, "Local latest is synchronized with remote, pick remote latest as target");
    co_return remote_target(values);
  }
  // Must come before the two one-sided cases, or the next one would return a zero address as the
  // target.
  if (!has_remote && !has_local) {
    co_return std::unexpected(error_set::log_error(error_set::new_traced<RealizeError>(error_set::NoRemote{})));
  }
  if (!has_remote) co_return local_target(values);
  if (!has_local) co_return remote_target(values);
  co_return co_await choose_by_history(repository, values, current, options.force);
}

asio::awaitable<bool> target_contains_current(RepositoryRef repository, base::Id16 branch, base::Address target,
                                              const State& current) {
  const base::Address wanted = revision_state_address(current);
  const uint64_t number = state_revision_number(current);
  RevisionMatcher matcher = [wanted, number](const State& state, const MetadataBlob*) {
    // The merge parent is compared too, since the walk follows first parents and would otherwise
    // pass a merge of the current revision without noticing it.
    if (revision_state_address(state) == wanted || state_merge_parent(state) == wanted) return SearchVerdict::Match;
    // With current number 7 and target 10, non-matching states 10 to 8 continue, a different state
    // numbered 7 continues as well, and number 6 ends the search.
    if (state_revision_number(state) < number) return SearchVerdict::Abort;
    return SearchVerdict::Continue;
  };
  auto searching = search_branch_history(std::move(repository), SearchStart{branch, target}, std::nullopt, false,
                                         std::move(matcher));
  auto found = co_await std::move(searching);
  co_return found.has_value();
}

}  // namespace vesk::revision

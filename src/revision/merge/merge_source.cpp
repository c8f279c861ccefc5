/*
 * Picks the revision of a source branch to merge, weighing the latest revision known locally
 * against the server's. choose_merge_source gathers both latests and settles the plain cases
 * itself: neither known, none on the server, or both equal. Otherwise divergent_source searches
 * the history of each side for the other's latest, the remote side first, and takes the side that
 * contains the other.
 */
#include "revision/merge/merge_source.h"

#include <optional>
#include <string>
#include <utility>

#include "base/log/log.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/branch/remote_branch.h"
#include "revision/content/call_settings.h"
#include "revision/content/state_content_access.h"
#include "revision/errors/internal_errors.h"
#include "revision/history/find_revision.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

using error_set::MergeError;
using OptionalAddress = std::optional<base::Address>;

std::string optional_text(const OptionalAddress& address) {
  return address ? "Some(" + base::address32_to_hex_string(*address) + ")" : std::string("None");
}

// A head that could not be had and one that is all zero both count as no local latest, so the
// caller never gets a zero address.
asio::awaitable<OptionalAddress> local_latest(RepositoryRef repository, base::Id16 branch) {
  auto head = co_await load_branch_head(std::move(repository), branch);
  if (!head || is_zero_address(*head)) co_return std::nullopt;
  co_return *head;
}

asio::awaitable<MergeResult<OptionalAddress>> remote_latest(RepositoryRef repository, base::Id16 branch) {
  const auto settings = current_call_settings();
  // An offline call ends here without asking for a connection; missing settings count as online.
  if (settings && settings->offline) co_return OptionalAddress{};
  auto connecting = get_remote_connection(*repository);
  auto connection = co_await std::move(connecting);
  // NoRemote is read as an unknown latest, which lets a purely local repository merge; other
  // connection errors end the choice.
  if (!connection && connection.error().inner.kind() == error_set::ErrorKind::NoRemote) co_return OptionalAddress{};
  VESK_CO_TRY(remote, forward<MergeError>(std::move(connection), "acquiring remote"));
  // The record lookup, not the existence check: that one reads every failure as a missing branch.
  // Only a server without the branch leaves the remote latest unknown; a lookup that failed would
  // have the merge take the local head, older than the server's, without a word.
  auto asking = fetch_remote_branch(std::move(remote), repository->repository_id(), branch);
  auto record = co_await std::move(asking);
  if (!record && record.error().inner.kind() == error_set::ErrorKind::BranchNotFound) co_return OptionalAddress{};
  VESK_CO_TRY(found, forward<MergeError>(std::move(record), "loading remote branch latest"));
  if (is_zero_address(found.latest)) co_return OptionalAddress{};
  co_return found.latest;
}

struct SearchTarget {
  base::Address address;
  uint64_t revision_number = 0;
};

// Found when the candidate is the target or merged it in; gives up below the target's number.
RevisionMatcher matcher_for(SearchTarget target, std::string_view found_text, std::string_view given_up_text,
                            std::shared_ptr<bool> gave_up) {
  // The texts are copied because the matcher outlives this call, and the flag is shared so that
  // divergent_source can read it after the matcher has been moved into the search.
  return [target, found = std::string(found_text), lost = std::string(given_up_text), gave_up](
             const State& candidate, const MetadataBlob*) {
    // The address is tested before the number: for a target numbered 9, a candidate numbered 8
    // that merged the target in is still a match. One numbered 9 with another address lets the
    // search go on, and one numbered 8 without the target ends it.
    if (revision_state_address(candidate) == target.address || state_merge_parent(candidate) == target.address) {
      VESK_LOG_DEBUG(kBranchMergeTarget, "{}", found);
      return SearchVerdict::Match;
    }
    if (state_revision_number(candidate) < target.revision_number) {
      VESK_LOG_DEBUG(kBranchMergeTarget, "{}", lost);
      *gave_up = true;
      return SearchVerdict::Abort;
    }
    return SearchVerdict::Continue;
  };
}

asio::awaitable<MergeResult<SearchTarget>> search_target(RepositoryRef repository, base::Address address,
                                                         std::string_view context) {
  const StateRepositoryRef states = repository_states(std::move(repository));
  auto loading = co_await deserialize_state(address, *states);
  VESK_CO_TRY(state, forward<MergeError>(std::move(loading), context));
  co_return SearchTarget{address, state_revision_number(*state)};
}

// Both latests known and different (a missing local one counts as all zero).
asio::awaitable<MergeResult<base::Address>> divergent_source(RepositoryRef repository, base::Id16 source_branch,
                                                             base::Id16 current_branch, base::Address local,
                                                             base::Address remote) {
  VESK_CO_TRY(local_target, co_await search_target(repository, local, "deserializing local latest state"));
  VESK_CO_TRY(remote_target, co_await search_target(repository, remote, "deserializing remote latest state"));
  auto ignored = std::make_shared<bool>(false);
  RevisionMatcher in_remote = matcher_for(local_target, "Local LATEST found when iterating remote branch revisions",
                                          "Local LATEST is not found when iterating remote branch revisions", ignored);
  auto searching_remote =
      search_branch_history(repository, SearchStart{source_branch, remote}, std::nullopt, false, std::move(in_remote));
  auto behind = co_await std::move(searching_remote);
  // The remote side holds the local latest, so it is the newer line. After any failure, a give-up
  // included, the search from the local side decides, which is why this search's flag is not read.
  if (behind) co_return remote;
  auto gave_up = std::make_shared<bool>(false);
  RevisionMatcher in_local = matcher_for(remote_target, "Remote LATEST found when iterating local branch revisions",
                                         "Remote LATEST is not found when iterating local branch revisions", gave_up);
  auto searching_local =
      search_branch_history(repository, SearchStart{source_branch, local}, std::nullopt, false, std::move(in_local));
  auto ahead = co_await std::move(searching_local);
  if (ahead) co_return local;
  // With local at 7 and remote at 9, a candidate numbered 7 that did not merge the remote latest
  // already ends the local search, as 7 is below 9. When the source is the current branch itself,
  // the remote revision is then taken, so that the two lines can be merged; for another branch the
  // search error is returned. A search that failed without giving up ends in that error for
  // either.
  if (*gave_up && source_branch == current_branch) co_return remote;
  co_return std::unexpected(error_set::add_context(std::move(ahead.error()), "locating divergent source revision"));
}

// Ends in an error every time; the metadata decides only the wording, telling a branch that exists
// without a latest revision from one that is not there.
asio::awaitable<MergeResult<base::Address>> no_latest(RepositoryRef repository, base::Id16 branch) {
  const bool has_metadata = co_await load_branch_metadata_address(std::move(repository), branch);
  co_return std::unexpected(
      internal_error_from_text<MergeError>(has_metadata ? "Unable to load latest revision" : "Branch not found"));
}

}  // namespace

asio::awaitable<MergeResult<base::Address>> choose_merge_source(RepositoryRef repository, base::Id16 source_branch,
                                                                base::Id16 current_branch) {
  const OptionalAddress local = co_await local_latest(repository, source_branch);
  VESK_LOG_DEBUG(kBranchMergeTarget, "Local latest {}", optional_text(local));
  VESK_CO_TRY(remote, co_await remote_latest(repository, source_branch));
  VESK_LOG_DEBUG(kBranchMergeTarget, "Remote latest {}", optional_text(remote));
  if (!local && !remote) co_return co_await no_latest(std::move(repository), source_branch);
  // The line above has ruled out that both are missing, so without a remote latest the local one
  // is set here.
  if (!remote || (local && *local == *remote)) co_return *local;
  co_return co_await divergent_source(std::move(repository), source_branch, current_branch,
                                      local.value_or(base::Address{}), *remote);
}

}  // namespace vesk::revision

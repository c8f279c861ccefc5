/*
 * Steps back through a branch's history one opened state at a time and lets a callback decide at
 * each one whether to stop. search_branch_history settles the start once, then repeats one order:
 * make the state available, open it, load its metadata if asked, call the matcher, move to the
 * parent. find_revision is that loop with a matcher that compares revision numbers, and it depends
 * on numbers falling towards the older end. An all-zero address marks the end of history
 * throughout.
 */
#include "revision/history/find_revision.h"

#include <utility>

#include "base/log/log.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/remote_branch.h"
#include "revision/content/immutable_read.h"
#include "revision/content/state_content_access.h"
#include "revision/history/revision_state_history.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kTarget = "vesk_revision::find";

std::string hex(const base::Address& address) { return base::address32_to_hex_string(address); }

// The branch's latest revision: the server's when it can tell, else this repository's, else zeros.
storage::Task<base::Address> latest_branch_revision(RepositoryRef repository, base::Id16 branch) {
  auto connection = co_await get_remote_connection(*repository);
  if (connection) {
    auto remote = co_await ensure_remote_branch_exists(std::move(*connection), repository->repository_id(), branch);
    // A zero address from the server counts as no answer, just like a failed connection or branch
    // query, so the local head is tried next.
    if (remote && !is_zero_address(*remote)) co_return *remote;
  }
  auto local = co_await load_branch_head(std::move(repository), branch);
  // With no local head either, the result is zeros, which the walk reports as no revision found
  // after 0 iterations.
  co_return local ? *local : base::Address{};
}

error_set::Traced<error_set::MergeError> nothing_found(uint64_t iterations) {
  VESK_LOG_DEBUG(kTarget, "Found NO matching revision after {} iterations", iterations);
  return new_find_error(kNoRevisionFound);
}

}  // namespace

error_set::Traced<error_set::MergeError> new_find_error(std::string_view message, std::source_location loc) {
  return error_set::internal_from_text<error_set::MergeError>(message, loc);
}

storage::Task<FindResult<base::Address>> search_branch_history(RepositoryRef repository, SearchStart start,
                                                               std::optional<uint64_t> limit, bool load_metadata,
                                                               RevisionMatcher matcher) {
  base::Address current = start.signature;
  if (is_zero_address(current)) current = co_await latest_branch_revision(repository, start.branch);
  VESK_LOG_DEBUG(kTarget, "Find start revision {}", hex(current));

  StateRepositoryRef states = repository_states(repository);
  uint64_t iterations = 0;
  for (;;) {
    if (is_zero_address(current)) co_return std::unexpected(nothing_found(iterations));
    ++iterations;
    // The zero test comes before the count. With a limit of 3, three revisions are examined; a
    // history that ends there yields the not-found error, and a fourth revision yields the limit
    // error. A limit of 0 fails at the first revision.
    if (limit && iterations > *limit) co_return std::unexpected(new_find_error(kSearchLimitReached));

    const bool held = co_await has_local_payload(repository, base::address_with_zero_id(current));
    if (!held) {
      // The outcome of the fetch is not examined; if the state still cannot be opened, the caller
      // sees the error of the open below.
      auto fetched = co_await query_revision_state_history(repository, current);
      static_cast<void>(fetched);
    }
    auto opened = co_await deserialize_state(current, *states);
    VESK_CO_TRY(state, forward<error_set::MergeError>(std::move(opened), "deserializing state"));

    std::optional<MetadataBlob> metadata;
    if (load_metadata) {
      auto loaded = co_await load_metadata_blob(states->objects(), state_metadata_address(*state));
      VESK_CO_TRY(blob, forward<error_set::MergeError>(std::move(loaded), "deserializing metadata"));
      metadata = std::move(blob);
    }

    switch (matcher(*state, metadata ? &*metadata : nullptr)) {
      case SearchVerdict::Match:
        VESK_LOG_DEBUG(kTarget, "Found matching revision {} after {} iterations", hex(current), iterations);
        co_return current;
      case SearchVerdict::Continue:
        current = state_parent(*state);
        break;
      case SearchVerdict::Abort:
        VESK_LOG_DEBUG(kTarget, "Revision {} does not match, abort search", hex(current));
        co_return std::unexpected(nothing_found(iterations));
    }
  }
}

storage::Task<FindResult<base::Address>> find_revision(RepositoryRef repository, SearchStart start,
                                                       uint64_t number) {
  VESK_LOG_DEBUG(kTarget, "Find revision {}", number);
  // Searching for 5 from revision 8, the matcher continues past 8, 7 and 6 and matches at 5. If
  // the line went from 7 straight to 4, it would abort at 4 without opening older states.
  RevisionMatcher by_number = [number](const State& state, const MetadataBlob*) {
    const uint64_t found = state_revision_number(state);
    if (found > number) return SearchVerdict::Continue;
    if (found == number) {
      VESK_LOG_DEBUG(kTarget, "Revision number {} match search number {} for revision {}", found, number,
                     hex(revision_state_address(state)));
      return SearchVerdict::Match;
    }
    VESK_LOG_DEBUG(kTarget, "Revision number {} less than search number {} for revision {}", found, number,
                   hex(revision_state_address(state)));
    return SearchVerdict::Abort;
  };
  const std::optional<uint64_t> no_limit;
  co_return co_await search_branch_history(std::move(repository), start, no_limit, false, std::move(by_number));
}

}  // namespace vesk::revision

/*
 * Finds a revision by the leading hex digits of its signature. The search of one branch
 * lower-cases the prefix and hands a matcher to the history walk, which stops at the first hit.
 * The wider search runs that same walk over the given branch, the local branches and the server's
 * branches in turn, and returns at the first success.
 */
#include "revision/history/signature_prefix_search.h"

#include <utility>
#include <vector>

#include "revision/branch/branch_list.h"
#include "revision/repository/remote_connect.h"
#include "revision/util/lower_case.h"

namespace vesk::revision {
namespace {

constexpr size_t kSignaturePrefixSearchDigits = 64;
constexpr std::string_view kHexDigits = "0123456789abcdef";

}  // namespace

// Compares digit by digit without building the hex string, high nibble first. For bytes A3 F0 and
// prefix "a3f", index 0 reads A, index 1 reads 3 and index 2 reads F from the second byte. An
// empty prefix matches, and an upper-case digit never does, so callers lower-case first.
bool signature_hex_starts_with(const base::Address& signature, std::string_view prefix) {
  // Keeps `i / 2` within the 32 signature bytes: the last permitted index, 63, reads byte 31.
  if (prefix.size() > kSignaturePrefixSearchDigits) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const uint8_t byte = signature.bytes[i / 2];
    const uint8_t nibble = i % 2 == 0 ? byte >> 4 : byte & 0x0F;
    if (prefix[i] != kHexDigits[nibble]) return false;
  }
  return true;
}

storage::Task<FindResult<base::Address>> search_branch_by_signature_prefix(std::optional<uint64_t> limit,
                                                                           RepositoryRef repository,
                                                                           std::string prefix, base::Id16 branch) {
  if (prefix.empty()) co_return std::unexpected(new_find_error(kSignatureTooShort));
  if (prefix.size() > kSignaturePrefixSearchDigits) co_return std::unexpected(new_find_error(kSignatureTooLong));
  RevisionMatcher by_prefix = [lowered = to_lower_case(prefix)](const State& state, const MetadataBlob*) {
    const bool hit = signature_hex_starts_with(revision_state_address(state), lowered);
    return hit ? SearchVerdict::Match : SearchVerdict::Continue;
  };
  const SearchStart start{branch, base::Address{}};
  co_return co_await search_branch_history(std::move(repository), start, limit, false, std::move(by_prefix));
}

// `limit` is passed afresh to each walk, so it bounds one branch and not the whole search: a limit
// of 100 over three branches may examine 300 revisions. Since single failures are dropped, a
// prefix of unusable length also ends as "no revision found" here.
storage::Task<FindResult<base::Address>> find_revision_by_signature_prefix(std::optional<uint64_t> limit,
                                                                           RepositoryRef repository,
                                                                           std::string prefix, base::Id16 branch) {
  const bool given = branch != base::Id16{};
  if (given) {
    auto found = co_await search_branch_by_signature_prefix(limit, repository, prefix, branch);
    if (found) co_return std::move(found);
  }

  auto local = co_await list_local_branches(repository);
  if (local) {
    for (const storage::MutableListItem& item : *local) {
      const base::Id16 id = base::read_id16_prefix(item.value);
      // The given branch was already walked above.
      if (id == branch) continue;
      auto found = co_await search_branch_by_signature_prefix(limit, repository, prefix, id);
      if (found) co_return std::move(found);
    }
  }

  auto connection = co_await get_remote_connection(*repository);
  if (connection) {
    auto remote = co_await list_remote_branches(std::move(*connection), repository->repository_id());
    // A failed listing counts as an empty one, so the search ends with the ordinary not-found
    // error.
    std::vector<BranchSummary> listed = remote ? std::move(*remote) : std::vector<BranchSummary>{};
    for (const BranchSummary& summary : listed) {
      auto found = co_await search_branch_by_signature_prefix(limit, repository, prefix, summary.id);
      if (found) co_return std::move(found);
    }
  }
  co_return std::unexpected(new_find_error(kNoRevisionFound));
}

}  // namespace vesk::revision

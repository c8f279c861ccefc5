/*
 * Hands a commit the dirty paths a merge recorded, at most once: the record is read, its key is
 * cleared, and only then are its parents compared with those of the commit.
 */
#include "revision/commit/merge_carry.h"

#include <optional>

#include "base/log/log.h"
#include "revision/util/hashing.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kCarryTarget = "vesk_revision::merge_carry";

// The order of the parents does not matter: a carry for (A, B) fits a commit with parents (A, B)
// or (B, A), but not one with (A, C).
bool parents_match(const MergeDirtyTrackingCarry& carry, const base::Address& parent,
                   const base::Address& merge_parent) {
  return (carry.first_parent == parent && carry.second_parent == merge_parent) ||
         (carry.first_parent == merge_parent && carry.second_parent == parent);
}

}  // namespace

asio::awaitable<CommitResult<std::vector<std::string>>> consume_merge_carry(RepositoryRef repository,
                                                                            base::Address parent,
                                                                            base::Address merge_parent) {
  using Paths = std::vector<std::string>;
  std::optional<MergeDirtyTrackingCarry> carry = co_await read_merge_dirty_tracking(repository);
  if (!carry) co_return Paths{};
  // Clearing comes before the comparison, so a carry for other parents cannot linger for a later
  // commit. If it fails, the error is returned and no paths are handed out.
  auto cleared = co_await clear_merge_dirty_tracking(repository);
  VESK_CO_TRY_VOID(into_commit_error(std::move(cleared)));
  if (!parents_match(*carry, parent, merge_parent)) {
    VESK_LOG_DEBUG(kCarryTarget, "Merge dirty-tracking carry parents {} / {} do not match commit parents {} / {} — discarding",
                   base::address32_to_hex_string(carry->first_parent),
                   base::address32_to_hex_string(carry->second_parent), base::address32_to_hex_string(parent),
                   base::address32_to_hex_string(merge_parent));
    co_return Paths{};
  }
  co_return std::move(carry->paths);
}

}  // namespace vesk::revision

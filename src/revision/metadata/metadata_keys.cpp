/*
 * Answers which metadata keys are acceptable, built in or read-only, from one fixed list and one
 * settable key for each kind of owner.
 */
#include "revision/metadata/metadata_keys.h"

#include <algorithm>
#include <array>

namespace vesk::revision {
namespace {

// The count is part of the type: if it were larger than the list, the spare entries would be empty
// views and the empty key would count as read-only.
constexpr std::array<std::string_view, 5> kReadonlyRepositoryKeys = {"name", "creator", "created", "default-branch",
                                                                     "default-branch-name"};
constexpr std::string_view kSettableRepositoryKey = "description";

constexpr std::array<std::string_view, 8> kReadonlyBranchKeys = {"id",      "name",    "stack",    "parent",
                                                                 "creator", "created", "category", "branch-point"};
constexpr std::string_view kSettableBranchKey = "protect";

template <size_t N>
bool listed(const std::array<std::string_view, N>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Checks for emptiness alone. A read-only key such as "name" passes, so a caller that sets keys
// has to ask the read-only test as well.
MetadataCallResult<void> validate_key(std::string_view key) {
  if (!key.empty()) return {};
  return std::unexpected(error_set::new_traced<error_set::MetadataAccessError>(
      error_set::InvalidArguments{"metadata key cannot be empty"}));
}

}  // namespace

MetadataCallResult<void> validate_repository_metadata_key(std::string_view key) { return validate_key(key); }
MetadataCallResult<void> validate_branch_metadata_key(std::string_view key) { return validate_key(key); }

bool is_readonly_repository_key(std::string_view key) { return listed(kReadonlyRepositoryKeys, key); }
// Built from the read-only test, so a read-only key is always built in too; "description" is built
// in but not read-only.
bool is_builtin_repository_key(std::string_view key) {
  return key == kSettableRepositoryKey || is_readonly_repository_key(key);
}

bool is_readonly_branch_key(std::string_view key) { return listed(kReadonlyBranchKeys, key); }
bool is_builtin_branch_key(std::string_view key) { return key == kSettableBranchKey || is_readonly_branch_key(key); }

}  // namespace vesk::revision

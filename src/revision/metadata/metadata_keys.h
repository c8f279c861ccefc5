// The key rules of repository and branch metadata: keys are never empty, the built-in keys (written
// when the repository or branch is made) are never cleared, and the read-only ones among them are
// never set by a caller. Keys compare as exact byte strings. Pure functions, safe from any thread.
#pragma once

#include <string_view>

#include "error_set/sets.h"
#include "error_set/traced.h"

namespace vesk::revision {

// The error set of the repository and branch metadata operations.
template <class T>
using MetadataCallResult = Result<T, error_set::MetadataAccessError>;

// `InvalidArguments` "metadata key cannot be empty" for the empty key, else success.
MetadataCallResult<void> validate_repository_metadata_key(std::string_view key);
MetadataCallResult<void> validate_branch_metadata_key(std::string_view key);

// "name", "creator", "created", "description", "default-branch", "default-branch-name".
bool is_builtin_repository_key(std::string_view key);
// The built-in repository keys but "description".
bool is_readonly_repository_key(std::string_view key);

// "id", "name", "stack", "parent", "creator", "created", "protect", "category", "branch-point".
bool is_builtin_branch_key(std::string_view key);
// The built-in branch keys but "protect".
bool is_readonly_branch_key(std::string_view key);

}  // namespace vesk::revision

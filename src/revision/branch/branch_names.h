// The mapping from branch names to branch ids in a repository's key-value store, and the forgiving
// resolution of a user's branch argument into an id: an id written in hex, else the local mapping,
// else the server (whose answer is then cached), else an id derived from the name that has a head.
// Names match regardless of letter case; errors and the server see the caller's name unchanged.
// Safe from any task; writes need the context's write token.
#pragma once

#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/branch/branch_errors.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

// The longest branch name, in bytes.
inline constexpr size_t kMaxBranchNameSize = 1000;

// Maps `name` to `branch`. `WriteRequired` when the context holds no write token; store failures
// carry "Failed to store name-to-id mapping". Writes no log record.
asio::awaitable<BranchResult<void>> store_branch_name_mapping(RepositoryRef repository, std::string name,
                                                              base::Id16 branch);

// The id `name` is mapped to locally: `BranchNotFound` with the name when there is no mapping, other
// store failures with "Failed to resolve branch name".
asio::awaitable<BranchResult<base::Id16>> lookup_branch_id(RepositoryRef repository, std::string name);

// The id the user's argument `name` stands for; only ever fails with `BranchNotFound` carrying the
// name. Writes (the mapping, and the metadata address the server gave) are dropped when refused.
asio::awaitable<BranchResult<base::Id16>> resolve_branch_id_by_name(RepositoryRef repository, std::string name);

// 1 to 1000 bytes, and not a non-zero branch id in hex (32 zeros are a valid name).
bool is_valid_branch_name(std::string_view name);

}  // namespace vesk::revision

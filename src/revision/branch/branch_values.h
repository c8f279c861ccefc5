// The 32-byte values a repository keeps about each of its branches in its key-value store (metadata
// address, head, head status, head history, last sync), each under a key made from the value's name,
// the repository id and the branch id. A store of 32 zero bytes removes a value; values have no
// compare-and-swap, a store replaces the value. Safe from any task; writes need the context's write
// token, which keeps the writers of one repository apart.
#pragma once

#include <string_view>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/branch/branch_errors.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

// The names of the branch values.
inline constexpr std::string_view kBranchMetadataValue = "branch-metadata";
inline constexpr std::string_view kBranchHeadValue = "branch-head";
inline constexpr std::string_view kBranchHeadHistoryValue = "branch-head-history";
inline constexpr std::string_view kBranchHeadStatusValue = "branch-head-status";
inline constexpr std::string_view kBranchLastSyncValue = "branch-last-sync";

// One value to store: the branch and its 32 bytes.
struct BranchValueWrite {
  base::Id16 branch;
  base::Address value;
};

// The value `name` of `branch`. A value that is missing (or stored as zeros) is `BranchNotFound` with
// the branch id in hex; other store failures carry "Failed to load data from mutable store".
asio::awaitable<BranchResult<base::Address>> load_branch_value(RepositoryRef repository, std::string_view name,
                                                               base::Id16 branch);

// Replaces the value `name` of the write's branch. `WriteRequired` before the store is touched when
// the context holds no write token; store failures carry "Failed to store data in mutable store".
asio::awaitable<BranchResult<void>> store_branch_value(RepositoryRef repository, std::string_view name,
                                                       BranchValueWrite write);

// True when the context may write the repository's stores.
inline bool holds_write_token(const RepositoryContext& repository) { return repository.write_token().has_value(); }

}  // namespace vesk::revision

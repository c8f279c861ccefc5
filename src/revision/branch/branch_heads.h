// A branch's head (the address of its latest revision) and its companions: the head status (the head
// last stored while the server did not have it yet), the head history (an append-only chain of
// 64-byte nodes in the content store, newest first) and the revision at which the branch was last in
// step with the server. The head moves only through `store_branch_head`, whose writes (head, status,
// history node, history pointer) are separate store calls without a transaction. Safe from any
// task; writers hold the repository's write token.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/branch/branch_errors.h"
#include "revision/branch/branch_values.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

// One node of the head history as stored: the head, then the address of the previous node (all zero
// for the first). Its address is the BLAKE3-256 of these 64 bytes.
struct BranchHeadHistoryNode {
  base::Address head;
  base::Address previous;

  static constexpr size_t kSize = 64;
  std::array<uint8_t, kSize> bytes() const;
  // The node in the first 64 bytes of `bytes`; all zero when there are fewer.
  static BranchHeadHistoryNode from_bytes(std::span<const uint8_t> bytes);
};

// The head of `branch`; zeros for the all-zero id (no store is asked) and for a branch whose metadata
// is known locally or on the server but which has no head. An unknown branch is `BranchNotFound`.
asio::awaitable<BranchResult<base::Address>> load_branch_head(RepositoryRef repository, base::Id16 branch);

// Records `head` for `branch`, its status (zeros when `published`, else the head) and, for a non-zero
// head that differs from the newest history node, one more history node. Fails when the head, the
// history node or the history pointer cannot be written; a failed status write is not an error.
asio::awaitable<BranchResult<void>> store_branch_head(RepositoryRef repository, base::Id16 branch,
                                                      base::Address head, bool published);

// True when `branch` has a head the server does not have yet; false for the all-zero id and for a
// branch without a status.
asio::awaitable<BranchResult<bool>> load_branch_head_status(RepositoryRef repository, base::Id16 branch);

// Records the revision at which the branch was last in step with the server; failures are dropped.
asio::awaitable<void> store_branch_last_sync(RepositoryRef repository, BranchValueWrite write);

// The revision at which `branch` was last in step with the server. When none is recorded (or it
// cannot be read), the point where the branch left its parent, from the first entry of the ancestry
// of its locally held metadata; `BranchNotFound` with the id in hex when that metadata is not held
// locally or names no parent. A failure to read or decode metadata that is held is returned.
asio::awaitable<BranchResult<base::Address>> load_branch_last_sync(RepositoryRef repository, base::Id16 branch);

}  // namespace vesk::revision

/*
 * Keeps a branch's head, status, history pointer and last-sync revision as separate branch values,
 * and the history nodes as content objects. `store_branch_head` writes in a fixed order: head,
 * status, node, then the pointer to that node, so a failure part way leaves the earlier writes in
 * place. The loaders replace a missing value where a fallback exists: zeros, false, or the point
 * where the branch left its parent.
 */
#include "revision/branch/branch_heads.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "error_set/messages/context.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/content/state_content_access.h"

namespace vesk::revision {
namespace {

using error_set::BranchError;

constexpr base::Id16 kNoBranch{};
constexpr base::Address kZeroAddress{};

// The newest history node of the branch at `address`; a node of zeros when it cannot be read.
asio::awaitable<BranchHeadHistoryNode> read_history_node(StateObjectStore& objects, base::Address address) {
  auto bytes = co_await read_fixed(objects, address, BranchHeadHistoryNode::kSize);
  // `store_branch_head` has already returned for a zero head when it compares, so these zeros
  // never match and an unreadable node leads to a new one being appended.
  if (!bytes) co_return BranchHeadHistoryNode{};
  co_return BranchHeadHistoryNode::from_bytes(*bytes);
}

}  // namespace

std::array<uint8_t, BranchHeadHistoryNode::kSize> BranchHeadHistoryNode::bytes() const {
  std::array<uint8_t, kSize> out{};
  std::copy(head.bytes.begin(), head.bytes.end(), out.begin());
  // The head takes bytes 0 to 31 and the previous address 32 to 63; `from_bytes` reads the same
  // offsets.
  std::copy(previous.bytes.begin(), previous.bytes.end(), out.begin() + head.bytes.size());
  return out;
}

BranchHeadHistoryNode BranchHeadHistoryNode::from_bytes(std::span<const uint8_t> bytes) {
  if (bytes.size() < kSize) return {};
  return {base::read_address32_prefix(bytes), base::read_address32_prefix(bytes.subspan(32))};
}

asio::awaitable<BranchResult<base::Address>> load_branch_head(RepositoryRef repository, base::Id16 branch) {
  if (branch == kNoBranch) co_return kZeroAddress;
  auto head = co_await load_branch_value(repository, kBranchHeadValue, branch);
  // Only `BranchNotFound` goes on to the metadata lookup; a head or another failure is returned as
  // it is.
  if (head || !head.error().inner.is<error_set::BranchNotFound>()) co_return std::move(head);
  auto metadata = co_await resolve_branch_metadata_address(std::move(repository), branch);
  // The lookup's own error is dropped, so the caller gets the `BranchNotFound` of the head.
  if (!metadata) co_return std::move(head);
  co_return kZeroAddress;
}

asio::awaitable<BranchResult<void>> store_branch_head(RepositoryRef repository, base::Id16 branch,
                                                      base::Address head, bool published) {
  const BranchValueWrite head_write{branch, head};
  auto stored = co_await store_branch_value(repository, kBranchHeadValue, head_write);
  if (!stored) co_return std::move(stored);
  // A published head is written too, because its zeros must replace an older status: after an
  // unpublished A the status is A and `load_branch_head_status` gives true; once A is published it
  // is zeros and gives false.
  const BranchValueWrite status_write{branch, published ? kZeroAddress : head};
  auto status_stored = co_await store_branch_value(repository, kBranchHeadStatusValue, status_write);
  static_cast<void>(status_stored);
  if (head == kZeroAddress) co_return BranchResult<void>{};

  auto history = co_await load_branch_value(repository, kBranchHeadHistoryValue, branch);
  const base::Address newest = history ? *history : kZeroAddress;
  ContentObjectStore objects(state_content_access(repository));
  const BranchHeadHistoryNode current = co_await read_history_node(objects, newest);
  // Compared with the newest node alone: storing A twice adds one node, storing A, B, A adds
  // three.
  if (current.head == head) co_return BranchResult<void>{};

  const auto node = BranchHeadHistoryNode{head, newest}.bytes();
  auto content = std::make_shared<const ByteBuffer>(node.begin(), node.end());
  const StateWriteMarks marks{.state_object = false};
  auto written = co_await objects.write(std::move(content), marks);
  VESK_CO_TRY(node_address,
              forward<BranchError>(std::move(written), error_set::msg::branch::kFailedToWriteBranchLatestHistory));
  // The pointer moves after its node is written, so it never names a node whose write failed.
  const BranchValueWrite history_write{branch, node_address};
  co_return co_await store_branch_value(std::move(repository), kBranchHeadHistoryValue, history_write);
}

asio::awaitable<BranchResult<bool>> load_branch_head_status(RepositoryRef repository, base::Id16 branch) {
  if (branch == kNoBranch) co_return false;
  auto status = co_await load_branch_value(std::move(repository), kBranchHeadStatusValue, branch);
  if (status) co_return *status != kZeroAddress;
  if (status.error().inner.is<error_set::BranchNotFound>()) co_return false;
  co_return std::unexpected(std::move(status.error()));
}

asio::awaitable<void> store_branch_last_sync(RepositoryRef repository, BranchValueWrite write) {
  auto stored = co_await store_branch_value(std::move(repository), kBranchLastSyncValue, write);
  static_cast<void>(stored);
}

asio::awaitable<BranchResult<base::Address>> load_branch_last_sync(RepositoryRef repository, base::Id16 branch) {
  auto last_sync = co_await load_branch_value(repository, kBranchLastSyncValue, branch);
  if (last_sync) co_return std::move(last_sync);
  auto address = co_await load_branch_value(repository, kBranchMetadataValue, branch);
  if (!address) {
    if (address.error().inner.is<error_set::BranchNotFound>()) co_return std::unexpected(branch_id_not_found(branch));
    co_return std::unexpected(std::move(address.error()));
  }
  VESK_CO_TRY(metadata, co_await decode_branch_metadata(std::move(repository), *address));
  const std::vector<BranchStackEntry> stack = read_branch_stack(metadata);
  // Calling `front` on an empty vector is undefined, so a branch without a parent leaves here.
  if (stack.empty()) co_return std::unexpected(branch_id_not_found(branch));
  co_return stack.front().branch_point;
}

}  // namespace vesk::revision

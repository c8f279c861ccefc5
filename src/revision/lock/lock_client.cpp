/*
 * Builds the lock resources the other lock code works with, hashes them for use as set keys and
 * cuts long lists into request-sized batches.
 */
#include "revision/lock/lock_client.h"

#include <cstring>
#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>

#include "storage/fragment/content_address.h"

namespace vesk::revision {

size_t LockResourceHash::operator()(const LockResource& resource) const {
  // The path hash is already uniform; the branch separates equal paths of two branches.
  size_t from_hash = 0;
  // Copying the leading bytes needs no particular alignment of the byte array, which reading it
  // through a `size_t` pointer would.
  std::memcpy(&from_hash, resource.hash.bytes.data(), sizeof from_hash);
  size_t from_branch = 0;
  std::memcpy(&from_branch, resource.branch.bytes.data(), sizeof from_branch);
  return from_hash ^ (from_branch * 0x9E3779B97F4A7C15ull);
}

LockResource new_lock_resource(std::string path, base::Id16 branch) {
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(path.data()), path.size());
  // The hash is taken while `path` still owns its text, because the move below would leave `bytes`
  // viewing a moved-from string.
  const base::Address hash = storage::content_address(bytes);
  return LockResource{std::move(path), branch, hash};
}

std::vector<std::vector<LockResource>> split_lock_batches(std::vector<LockResource> resources) {
  std::vector<std::vector<LockResource>> batches;
  // Rounds up: 250 resources give (250 + 99) / 100 = 3 batches of 100, 100 and 50, while 0
  // resources give 99 / 100 = 0.
  batches.reserve((resources.size() + kLockBatchSize - 1) / kLockBatchSize);
  for (size_t start = 0; start < resources.size(); start += kLockBatchSize) {
    const size_t end = std::min(resources.size(), start + kLockBatchSize);
    batches.emplace_back(std::make_move_iterator(resources.begin() + static_cast<std::ptrdiff_t>(start)),
                         std::make_move_iterator(resources.begin() + static_cast<std::ptrdiff_t>(end)));
  }
  return batches;
}

}  // namespace vesk::revision

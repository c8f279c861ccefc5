#include "api/revision_tree/tree_handle.h"

#include <array>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

namespace vesk::api {
namespace {

constexpr size_t kShardCount = 16;

struct Shard {
  std::shared_mutex lock;
  std::unordered_map<uint64_t, RevisionTreeRef> trees;
};

// Ids spread over shards by a hash keyed per process, so that queries on different trees rarely
// meet on one lock.
class TreeTable {
 public:
  TreeTable() : key_(std::random_device{}() | 1) {}

  uint64_t insert(RevisionTreeRef tree) {
    uint64_t id = next_id_.fetch_add(1);
    while (id == 0) id = next_id_.fetch_add(1);
    RevisionTreeRef replaced;
    {
      Shard& shard = shard_of(id);
      std::unique_lock guard(shard.lock);
      RevisionTreeRef& slot = shard.trees[id];
      replaced = std::exchange(slot, std::move(tree));
    }
    return id;
  }

  RevisionTreeRef find(uint64_t id) {
    Shard& shard = shard_of(id);
    std::shared_lock guard(shard.lock);
    auto found = shard.trees.find(id);
    return found == shard.trees.end() ? nullptr : found->second;
  }

  RevisionTreeRef remove(uint64_t id) {
    Shard& shard = shard_of(id);
    std::unique_lock guard(shard.lock);
    auto found = shard.trees.find(id);
    if (found == shard.trees.end()) return nullptr;
    RevisionTreeRef tree = std::move(found->second);
    shard.trees.erase(found);
    return tree;
  }

 private:
  Shard& shard_of(uint64_t id) {
    const uint64_t mixed = (id ^ key_) * 0x9E3779B97F4A7C15ull;
    return shards_[(mixed >> 32) % kShardCount];
  }

  const uint64_t key_;
  std::atomic<uint64_t> next_id_{1};
  std::array<Shard, kShardCount> shards_;
};

// Never destroyed: calls may still look trees up while the process exits.
TreeTable& tree_table() {
  static TreeTable* table = new TreeTable();
  return *table;
}

void release_in_flight(RevisionTreeHandle& tree) {
  // Only the one close that removed the tree ever waits, so one stored wake-up is enough and none
  // is lost between its read of the count and its wait.
  if (tree.in_flight.fetch_sub(1) == 1) tree.drained.notify_one();
}

}  // namespace

RevisionTreeGuard::~RevisionTreeGuard() {
  if (tree_) release_in_flight(*tree_);
}

uint64_t insert_revision_tree(RevisionTreeRef tree) { return tree_table().insert(std::move(tree)); }

std::shared_ptr<RevisionTreeGuard> lookup_revision_tree(uint64_t handle_id) {
  if (handle_id == 0) return nullptr;
  RevisionTreeRef tree = tree_table().find(handle_id);
  if (!tree) return nullptr;
  // Counted before `closed` is read, while close removes the entry before it sets `closed`: either
  // this query backs out, or close sees it counted and waits for it.
  tree->in_flight.fetch_add(1);
  if (tree->closed.load()) {
    release_in_flight(*tree);
    return nullptr;
  }
  return std::make_shared<RevisionTreeGuard>(std::move(tree));
}

RevisionTreeRef remove_revision_tree(uint64_t handle_id) {
  if (handle_id == 0) return nullptr;
  return tree_table().remove(handle_id);
}

asio::awaitable<void> drain_revision_tree(RevisionTreeHandle& tree) {
  tree.closed.store(true);
  while (tree.in_flight.load(std::memory_order_acquire) != 0) co_await tree.drained.notified();
}

}  // namespace vesk::api

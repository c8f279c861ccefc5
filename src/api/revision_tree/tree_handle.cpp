#include "api/revision_tree/tree_handle.h"

#include <utility>

#include "api/frame/id_table.h"

namespace vesk::api {
namespace {

using TreeTable = IdTable<RevisionTreeHandle>;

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

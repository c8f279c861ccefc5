// Revision-tree handles: one loaded revision state, read through a storage handle's stores, named
// by an id in a process-wide table of its own (ids 1, 2, ... from a counter separate from the
// storage handles'). Every query holds a guard that counts it in flight on the handle; close takes
// the handle out of the table, marks it closed and waits until no query holds a guard. The table
// and the counters are safe from any thread; the rest of a handle is read-only after loading.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <asio/awaitable.hpp>

#include "api/storage/storage_handle.h"
#include "base/runtime/notify.h"
#include "base/types/typed_bytes.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"
#include "revision/state/state_repository.h"

namespace vesk::api {

struct RevisionTreeHandle {
  // Held for the life of the tree; closing the storage handle does not close the tree.
  StorageHandleRef storage;
  revision::RepositoryRef context;
  // The context as the state code reads through it.
  revision::StateRepositoryRef states;
  revision::StateRef state;
  base::Id16 repository;

  std::atomic<uint64_t> in_flight{0};
  base::Notify drained;
  std::atomic<bool> closed{false};
};

using RevisionTreeRef = std::shared_ptr<RevisionTreeHandle>;

// A query's hold on its tree: one unit of `in_flight` and a reference, both given up (waking a
// pending close when it was the last unit) when this goes away.
class RevisionTreeGuard {
 public:
  explicit RevisionTreeGuard(RevisionTreeRef tree) : tree_(std::move(tree)) {}
  RevisionTreeGuard(const RevisionTreeGuard&) = delete;
  RevisionTreeGuard& operator=(const RevisionTreeGuard&) = delete;
  ~RevisionTreeGuard();

  const RevisionTreeHandle& tree() const { return *tree_; }

 private:
  RevisionTreeRef tree_;
};

// Stores the tree under the next id and returns it; an id still present (only after the counter
// wrapped) has its old tree replaced.
uint64_t insert_revision_tree(RevisionTreeRef tree);

// The tree of `handle_id` with the caller counted in flight on it; null for 0, for ids not in the
// table and for a tree that is being closed.
std::shared_ptr<RevisionTreeGuard> lookup_revision_tree(uint64_t handle_id);

// Takes the tree out of the table; null for 0 and for ids not in the table.
RevisionTreeRef remove_revision_tree(uint64_t handle_id);

// Marks a removed tree closed and waits until no query holds a guard on it.
asio::awaitable<void> drain_revision_tree(RevisionTreeHandle& tree);

}  // namespace vesk::api

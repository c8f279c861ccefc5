// The caches a scan of the whole tree reads from, filled beside its walk instead of before it: both
// sides' node blocks and side 1's modification-time records. The walk starts at once and each step
// waits only for what it needs: a node block it reads waits at the block's load gate for the load
// under way (or loads it), and the comparison of a directory's files waits until the records are in
// memory, so that the listing of the first directories overlaps the loads.
#pragma once

#include <atomic>
#include <memory>

#include <asio/awaitable.hpp>

#include "base/runtime/join_set.h"
#include "base/runtime/semaphore.h"
#include "revision/scan/scan_types.h"
#include "revision/state/state.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

// Whether the modification-time records are in memory, shared by the preload and every directory
// of the scan. Raised once; it never falls again.
class MtimesLoaded {
 public:
  MtimesLoaded() : permits_(0) {}

  // Completes once `raise` was called; at once after it.
  asio::awaitable<void> wait();
  void raise();
  bool raised() const { return raised_.load(); }

 private:
  std::atomic<bool> raised_{false};
  // No permit until raised; then more than any number of waiters, each giving its permit back.
  base::Semaphore permits_;
};

class TreePreload {
 public:
  // Starts the loads; `side2`'s node blocks only when it is another state than side 1's.
  TreePreload(const ScanHandles& side1, const ScanHandles& side2);
  // Raises the records' signal, so that no waiter of an abandoned scan waits for good, and aborts
  // the loads still running.
  ~TreePreload();
  TreePreload(const TreePreload&) = delete;
  TreePreload& operator=(const TreePreload&) = delete;

  // The signal a directory of the scan waits on before it looks up its files' records.
  const std::shared_ptr<MtimesLoaded>& mtimes_loaded() const { return mtimes_loaded_; }
  // Completes once every load has ended, so that none runs on after the scan.
  asio::awaitable<void> finish();

 private:
  std::shared_ptr<MtimesLoaded> mtimes_loaded_;
  base::JoinSet<void> loads_;
  // Side 1 and the state it gives its shared blocks to before it changes them, for the scan's time.
  StateRef giver_;
  StateRef taker_;
};

// Loads the root block of `state` with its names: every scan reads it first, so a caller with
// other work to do before its scan starts the load beside that work. A cache fill only: a failure
// is left to the scan's own read of the block, which reports it.
asio::awaitable<void> preload_root_block(StateRef state, StateRepositoryRef repository);

}  // namespace vesk::revision

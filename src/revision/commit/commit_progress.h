// The counters of one commit's fragmenting and rehashing, shared by every task of the commit, and the
// task that reports them to the caller every 100 ms. Counters c0 to c5 live in the discard counter
// record, so that the state's discard code adds to them directly; every update is a relaxed atomic
// add, and a snapshot reads each counter on its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <asio/awaitable.hpp>

#include "revision/scan/node_discard.h"
#include "vesk/events.h"

namespace vesk::revision {

struct CommitProgress {
  // c0 directories done, c1 directories counted, c2 files done, c3 files counted, c4 directories
  // deleted, c5 files deleted.
  std::shared_ptr<DiscardCounterRecord> counts = std::make_shared<DiscardCounterRecord>();
  std::atomic<uint64_t> files_changed{0};  // c6
  std::atomic<uint64_t> bytes_stored{0};   // c7
  std::atomic<uint64_t> files_queued{0};   // c8
  std::atomic<uint64_t> bytes_queued{0};   // c9
  std::atomic<uint8_t> walk_finished{0};

  void add(size_t counter, uint64_t amount = 1) {
    counts->slots[counter].fetch_add(amount, std::memory_order_relaxed);
  }
  uint64_t get(size_t counter) const { return counts->slots[counter].load(std::memory_order_relaxed); }
};

using CommitProgressRef = std::shared_ptr<CommitProgress>;

namespace progress_counter {
inline constexpr size_t DirectoriesDone = 0;
inline constexpr size_t DirectoriesCounted = 1;
inline constexpr size_t FilesDone = 2;
inline constexpr size_t FilesCounted = 3;
inline constexpr size_t DirectoriesDeleted = 4;
inline constexpr size_t FilesDeleted = 5;
}  // namespace progress_counter

VeskCommitProgressEventData commit_progress_snapshot(const CommitProgress& progress);

// Sends one snapshot as an event of `type` (157 progress, 158 end of fragmenting).
void send_commit_progress(uint32_t type, const CommitProgress& progress);

// Sends a progress event at once and then every 100 ms; never ends by itself.
asio::awaitable<void> report_commit_progress(CommitProgressRef progress);

}  // namespace vesk::revision

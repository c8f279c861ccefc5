// Lets the batches of file replacements that the jobs of one flush stage at once start their syncs
// together. A batch that syncs while another is still being written makes the file system commit
// its journal without the other's files, and the other then waits for a commit of its own after
// that one; under heavy write-back each commit takes long. Through the gate every batch, once staged,
// waits until each batch that has joined is staged too, so that one commit carries them all. Only
// batches already made have joined: a job still waiting for a pool thread holds nobody up, and a wait
// ends after its patience (`kPatience` unless given) in any case. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vesk::storage {

class SyncGate {
 public:
  static constexpr std::chrono::milliseconds kPatience{200};

  explicit SyncGate(std::chrono::milliseconds patience = kPatience) : patience_(patience) {}

  // Counts one more batch that will arrive.
  void join();
  // One joined batch is staged; with `will_sync` the call returns once every joined batch is, or
  // once the patience has passed.
  void arrive(bool will_sync);

 private:
  const std::chrono::milliseconds patience_;
  std::mutex mutex_;
  std::condition_variable all_staged_;
  size_t joined_ = 0;
  size_t arrived_ = 0;
};

}  // namespace vesk::storage

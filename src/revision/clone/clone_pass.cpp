#include "revision/clone/clone_pass.h"

#include <utility>

#include "base/call_event.h"

namespace vesk::revision {

bool ClonePass::directory_made(uint64_t directory_hash) {
  std::lock_guard guard(mutex_);
  return created_directories_.contains(directory_hash);
}

void ClonePass::note_directory(uint64_t directory_hash) {
  std::lock_guard guard(mutex_);
  created_directories_.insert(directory_hash);
}

void ClonePass::add_mtime(FileMtimeEntry entry) {
  std::lock_guard guard(mutex_);
  mtimes_.push_back(std::move(entry));
}

std::vector<FileMtimeEntry> ClonePass::take_mtimes() {
  std::lock_guard guard(mutex_);
  return std::exchange(mtimes_, {});
}

ClonePassRef new_file_inflight_limiter() { return std::make_shared<ClonePass>(); }

VeskCloneProgressEventData clone_progress_snapshot(const ClonePass& pass) {
  constexpr auto relaxed = std::memory_order_relaxed;
  VeskCloneProgressEventData data{};
  data.files_done = pass.files_done.load(relaxed);
  data.files_unchanged = pass.files_unchanged.load(relaxed);
  data.files_replaced = pass.files_replaced.load(relaxed);
  data.files_found = pass.files_found.load(relaxed);
  data.files_in_flight = pass.files_in_flight.load(relaxed);
  data.bytes_written = pass.bytes_written.load(relaxed);
  data.bytes_found = pass.bytes_found.load(relaxed);
  data.finished = pass.finished.load(relaxed) ? 1 : 0;
  return data;
}

void send_clone_progress(const ClonePass& pass) {
  base::send_call_event_data(VESK_EVENT_CLONE_PROGRESS, clone_progress_snapshot(pass));
}

}  // namespace vesk::revision

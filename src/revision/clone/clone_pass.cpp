#include "revision/clone/clone_pass.h"

#include <sys/resource.h>

#include <algorithm>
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

void ClonePass::add_mtime(const base::Id16& owner, FileMtimeEntry entry) {
  std::lock_guard guard(mutex_);
  auto found = std::find_if(mtimes_.begin(), mtimes_.end(), [&](const OwnedMtimes& owned) { return owned.owner == owner; });
  if (found == mtimes_.end()) found = mtimes_.insert(mtimes_.end(), OwnedMtimes{owner, {}});
  found->entries.push_back(std::move(entry));
}

std::vector<OwnedMtimes> ClonePass::take_mtimes() {
  std::lock_guard guard(mutex_);
  return std::exchange(mtimes_, {});
}

ClonePassRef new_file_inflight_limiter() { return std::make_shared<ClonePass>(); }

namespace {

// Descriptors a file being written may hold at once.
constexpr rlim_t kDescriptorsPerFile = 2;
// Descriptors kept for the stores' own files, the connections and the host: a quarter of the
// limit, and at least this many.
constexpr rlim_t kLeastReserve = 256;

}  // namespace

size_t files_in_flight_cap() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return kFilesInFlight;
  if (limit.rlim_cur == RLIM_INFINITY) return kMostFilesInFlight;
  const rlim_t reserve = std::max(kLeastReserve, limit.rlim_cur / 4);
  if (limit.rlim_cur <= reserve) return kFilesInFlight;
  const rlim_t files = (limit.rlim_cur - reserve) / kDescriptorsPerFile;
  return std::clamp<size_t>(static_cast<size_t>(files), kFilesInFlight, kMostFilesInFlight);
}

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

asio::awaitable<void> record_clone_mtimes(ClonePass& pass, MutableStoreHandle store) {
  for (OwnedMtimes& owned : pass.take_mtimes()) {
    co_await finish_state_scan_entry(std::move(owned.entries), store, owned.owner);
  }
}

}  // namespace vesk::revision

/*
 * Shares the process's budget of files written at once among the passes that write trees, and
 * holds what a pass gathers on the way. A pass takes part of the budget when it is constructed,
 * may ask for more as its backlog grows, and returns the whole in its destructor, so `file_limit_`
 * has to match what it took from `g_files_taken`. Directory hashes and modification times share
 * `mutex_`; the times are drained when they are recorded.
 */
#include "revision/clone/clone_pass.h"

#include <sys/resource.h>

#include <algorithm>
#include <utility>

#include "base/call_event.h"
#include "revision/util/time.h"
#include "storage/pack/packstore.h"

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
  // One group per owner, found by a linear search, so that `record_clone_mtimes` makes one call
  // per owner.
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

// Files being written at once by every pass of the process, as the passes took them.
std::atomic<size_t> g_files_taken{0};

// Takes up to `wanted` files from what `files_in_flight_cap` leaves, and at least `at_least`.
size_t take_files(size_t wanted, size_t at_least) {
  const size_t cap = files_in_flight_cap();
  size_t taken = g_files_taken.load(std::memory_order_relaxed);
  size_t share = 0;
  do {
    const size_t room = taken < cap ? cap - taken : 0;
    // A failed exchange reloads `taken`, so the share is worked out again from the new total. With
    // a cap of 250 and 200 taken, a wish for 100 gets 50; with 250 taken it gets `at_least`, which
    // may carry the total past the cap.
    share = std::max(std::min(wanted, room), at_least);
  } while (!g_files_taken.compare_exchange_weak(taken, taken + share, std::memory_order_relaxed));
  return share;
}

}  // namespace

// The minimum of 1 keeps a pass from starting with no permits, in which case none of its files
// could be written.
ClonePass::ClonePass() : ClonePass(take_files(kFilesInFlight, 1)) {}

ClonePass::ClonePass(size_t files) : file_inflight(files), file_limit_(files) {}

ClonePass::~ClonePass() { g_files_taken.fetch_sub(file_limit_.load(std::memory_order_relaxed), std::memory_order_relaxed); }

size_t ClonePass::raise_file_limit(size_t wanted) {
  const size_t limit = file_limit_.load(std::memory_order_relaxed);
  if (wanted <= limit) return limit;
  const size_t more = take_files(wanted - limit, 0);
  if (more == 0) return limit;
  file_limit_.fetch_add(more, std::memory_order_relaxed);
  file_inflight.add_permits(more);
  return limit + more;
}

size_t ClonePass::grow_with_backlog() {
  size_t target = kMostFilesInFlight;
  if (!finished.load(std::memory_order_relaxed)) {
    const uint64_t queued = files_queued.load(std::memory_order_relaxed);
    // With 250 files queued the target is 351; with 9,950 it is cut to 10,000.
    target = static_cast<size_t>(std::min<uint64_t>(queued + kFilesInFlight + 1, kMostFilesInFlight));
  }
  return raise_file_limit(target);
}

size_t files_in_flight_cap() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return kFilesInFlight;
  if (limit.rlim_cur == RLIM_INFINITY) return kMostFilesInFlight;
  const rlim_t reserve = storage::store_descriptor_bounds().most() + limit.rlim_cur / 4;
  // Compared before subtracting because `rlim_t` is unsigned and the difference would wrap.
  if (limit.rlim_cur <= reserve) return 0;
  const rlim_t files = (limit.rlim_cur - reserve) / kDescriptorsPerFile;
  return std::min<size_t>(static_cast<size_t>(files), kMostFilesInFlight);
}

VeskCloneProgressEventData clone_progress_snapshot(const ClonePass& pass) {
  // Each counter is loaded by itself, so the numbers of one event may come from slightly different
  // moments.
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
  const int64_t recorded_at_ms = now_unix_millis();
  // The groups leave the pass under its lock and are then worked through without it, so no lock is
  // held across the await.
  for (OwnedMtimes& owned : pass.take_mtimes()) {
    auto too_recent = [recorded_at_ms](const FileMtimeEntry& entry) {
      return !old_enough_to_record(entry.record, recorded_at_ms);
    };
    std::erase_if(owned.entries, too_recent);
    co_await finish_state_scan_entry(std::move(owned.entries), store, owned.owner);
  }
}

}  // namespace vesk::revision

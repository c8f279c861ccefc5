#include "revision/commit/committed_mtimes.h"

#include <utility>

#include "revision/path/repo_path.h"
#include "revision/util/time.h"

namespace vesk::revision {
namespace {

// File-system clocks run coarse (a timer tick behind the real time): a change made just after the
// read began may carry a time up to a tick before it. A file whose time lies closer to the read than
// this gets no record and is hashed by the next scan.
constexpr int64_t kCoarseClockMargin = 50;

}  // namespace

void CommittedMtimes::note(const base::Id16& instance_id, std::string_view repository_path, const struct stat& after,
                           uint64_t stored_size, int64_t read_started_ms) {
  const auto [mtime_ms, size] = file_mtime_and_size(after);
  if (size != stored_size || mtime_ms == 0) return;
  if (static_cast<int64_t>(mtime_ms) + kCoarseClockMargin > read_started_ms) return;
  FileMtimeEntry entry{file_mtime_key(instance_id, repo_path_from_str(repository_path)), mtime_ms};
  std::lock_guard guard(lock_);
  entries_.push_back(entry);
}

FileMtimeEntries CommittedMtimes::take_all() {
  std::lock_guard guard(lock_);
  return std::exchange(entries_, {});
}

// One batch: split into several, the store could not write each of its groups once for all of them.
asio::awaitable<void> write_committed_mtimes(RepositoryRef repository, CommittedMtimes& mtimes) {
  if (!repository->write_token()) co_return;
  co_await finish_state_scan_entry(mtimes.take_all(), repository->mutable_store(), repository->repository_id());
}

}  // namespace vesk::revision

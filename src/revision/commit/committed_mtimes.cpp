#include "revision/commit/committed_mtimes.h"

#include <algorithm>
#include <utility>

#include "revision/path/repo_path.h"
#include "revision/util/file_stamp.h"
#include "storage/local/mutable_store.h"

namespace vesk::revision {
namespace {

static_assert(CommittedMtimes::kGroupsPerPart == storage::LocalMutableStore::kGroupsPerBatchStep,
              "a part is the groups of one step of the store's large batches");

}  // namespace

void CommittedMtimes::note(const base::Id16& instance_id, std::string_view repository_path, const struct stat& after,
                           uint64_t stored_size, int64_t read_started_ms) {
  const FileStamp stamp = file_stamp_of(after);
  if (stamp.size != stored_size) return;
  const FileMtimeRecord record = file_mtime_record_of(stamp);
  if (!old_enough_to_record(record, read_started_ms)) return;
  FileMtimeEntry entry{file_mtime_key(instance_id, repo_path_from_str(repository_path)), record};
  const unsigned part = entry.key.bytes[0] / kGroupsPerPart;
  std::lock_guard guard(lock_);
  parts_[part].push_back(entry);
}

FileMtimeEntries CommittedMtimes::take_part(unsigned part) {
  std::lock_guard guard(lock_);
  return std::exchange(parts_[part], {});
}

size_t CommittedMtimes::size() {
  std::lock_guard guard(lock_);
  size_t total = 0;
  for (const FileMtimeEntries& part : parts_) total += part.size();
  return total;
}

// Neighbouring parts go out as one batch, as few parts (halving from all of them) as keep each batch
// of records spread evenly over the groups above the size the store takes whole: so a batch is stored
// and flushed in steps whenever the records together would be, and the list the store makes of a
// batch holds at most a few steps' records. The batches' groups do not overlap, so the store still
// writes each of its groups once for all of the records.
asio::awaitable<void> write_committed_mtimes(RepositoryRef repository, CommittedMtimes& mtimes) {
  if (!repository->write_token()) co_return;
  const size_t total = mtimes.size();
  unsigned parts_per_batch = CommittedMtimes::kParts;
  while (parts_per_batch > 1 &&
         total / CommittedMtimes::kParts * (parts_per_batch / 2) > storage::LocalMutableStore::kWholeBatchItems) {
    parts_per_batch /= 2;
  }
  for (unsigned first = 0; first < CommittedMtimes::kParts; first += parts_per_batch) {
    FileMtimeEntries batch = mtimes.take_part(first);
    const unsigned end = std::min(first + parts_per_batch, CommittedMtimes::kParts);
    for (unsigned part = first + 1; part < end; ++part) {
      for (FileMtimeEntries next = mtimes.take_part(part); !next.empty(); next.pop_front()) {
        batch.push_back(next.front());
      }
    }
    co_await finish_state_scan_entry(std::move(batch), repository->mutable_store(), repository->repository_id());
  }
}

}  // namespace vesk::revision

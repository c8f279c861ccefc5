// The shared record of one pass that writes a revision tree into a working tree (a clone's fill, a
// link or layer tree): the semaphore that bounds the files being written at once, the counters the
// progress events report, the set of directories already made, the modification times of the files
// written, to be recorded when the pass ends, and on request the paths of the files written. Shared
// by reference among the pass's tasks; counters are atomics, the sets sit behind one lock that is
// never held across a suspension. The files the passes write at once are bounded for the whole
// process (`files_in_flight_cap`).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/runtime/semaphore.h"
#include "base/types/typed_bytes.h"
#include "revision/path/repo_path.h"
#include "revision/scan/mtime_records.h"
#include "vesk/events.h"

namespace vesk::revision {

// The files a pass handles at once when it starts, when the process's share has room for them:
// each takes one permit while it is written.
inline constexpr size_t kFilesInFlight = 100;
// The most files a clone's fill may raise that to as its backlog grows.
inline constexpr size_t kMostFilesInFlight = 10'000;

// Directory tasks a tree clone keeps in flight across a pass; beyond them a directory is walked in
// the task that found it.
inline constexpr uint64_t kMaxDirectoryTasks = 10'000;

struct OwnedMtimes {
  base::Id16 owner;
  FileMtimeEntries entries;
};

struct ClonePass {
  // Takes the pass's first `kFilesInFlight` files from the process's share (`files_in_flight_cap`),
  // or what is left of it, at least one; gives back all it took when it ends.
  ClonePass();
  ~ClonePass();
  ClonePass(const ClonePass&) = delete;
  ClonePass& operator=(const ClonePass&) = delete;

  base::Semaphore file_inflight;

  std::atomic<uint64_t> files_started{0};
  std::atomic<uint64_t> files_in_flight{0};
  std::atomic<uint64_t> files_done{0};
  std::atomic<uint64_t> files_unchanged{0};
  std::atomic<uint64_t> files_replaced{0};
  std::atomic<uint64_t> files_found{0};
  std::atomic<uint64_t> bytes_written{0};
  std::atomic<uint64_t> bytes_found{0};
  std::atomic<uint64_t> directory_tasks{0};  // directory steps of a tree clone under way
  std::atomic<uint64_t> files_queued{0};     // handed to a fill's file writer and not yet taken up
  std::atomic<bool> finished{false};

  // Whether the directory with `directory_hash` is known to exist; noted once it has been made, so
  // that a file never goes on before its directory is there.
  bool directory_made(uint64_t directory_hash);
  void note_directory(uint64_t directory_hash);
  // Notes a written file's record under the repository whose records vouch for it (a link or layer
  // tree's files belong to the linked repository, which scans them).
  void add_mtime(const base::Id16& owner, FileMtimeEntry entry);
  // The modification times collected so far, per owning repository, leaving none behind.
  std::vector<OwnedMtimes> take_mtimes();

  // Raises the files the pass writes at once towards `wanted`, as far as the process's share has
  // room, adding the permits to `file_inflight`; never lowers it. The new limit.
  size_t raise_file_limit(size_t wanted);
  // Raises the limit with the backlog: `kFilesInFlight` more than the files queued for the writer
  // (`files_queued`), or the most at once (`kMostFilesInFlight`) once the walk has selected every
  // file (`finished`), as `raise_file_limit` does. The new limit.
  size_t grow_with_backlog();
  size_t file_limit() const { return file_limit_.load(std::memory_order_relaxed); }

 private:
  explicit ClonePass(size_t files);

  std::atomic<size_t> file_limit_;
  std::mutex mutex_;
  std::unordered_set<uint64_t> created_directories_;
  std::vector<OwnedMtimes> mtimes_;
};

using ClonePassRef = std::shared_ptr<ClonePass>;

ClonePassRef new_file_inflight_limiter();

// The most files the passes of this process write at once, all together: `kMostFilesInFlight`,
// lowered so that the files being written (up to two descriptors each, the store's temporary file
// and the target) leave the rest of the open-file limit (RLIMIT_NOFILE) to the stores' own files
// (the open pack files and the bucket files a flush replaces at once, as far as the stores bound
// them: `storage::store_descriptor_bounds`) and a quarter of it to the connections and the host. At
// a low limit it may be 0: each pass still writes one file at a time, since the library never
// changes the process's limits beyond its first raise.
size_t files_in_flight_cap();

// The counters as the progress events carry them.
VeskCloneProgressEventData clone_progress_snapshot(const ClonePass& pass);

// Sends event 133 with the pass's counters to the running call.
void send_clone_progress(const ClonePass& pass);

// Stores the records the pass collected into `store`, each under its owner, so that the next scan
// knows the written files as clean: those of files whose times are old enough now, when the records
// are written (`old_enough_to_record`); a file written just before gets none, and the next scan
// compares its content. A failed record is dropped.
asio::awaitable<void> record_clone_mtimes(ClonePass& pass, MutableStoreHandle store);

}  // namespace vesk::revision

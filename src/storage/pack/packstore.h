// The pack files of one group of the content store: numbered files (1, 2, ...) of payloads stored bare
// and back to back, found only through index records (file number, offset, size). Appends go to one
// of the writable files; a file stops taking appends at 3 GiB so u32 offsets always hold. Files may
// also live in memory. Thread-safe: appends to different files and reads run in parallel.
//
// The pack stores of the process keep at most `store_descriptor_bounds().pack_files` of their files
// open, all together (as the limit stood when their content store was opened): a file not used for
// the longest while (as near as a clock sweep tells), a synced one where there is one, is closed to
// make room and opened again by its next use. A file closed with appends not yet synced has them
// written to the disk first and keeps its dirty mark, so that the next durable sync opens it again,
// brings its data to stable storage and reports a failure of that write.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "base/fs/unique_fd.h"
#include "storage/local/local_store_error.h"
#include "storage/local/maintenance_tracker.h"

namespace vesk::storage {

struct FileAt;

// The descriptors the local stores of the process keep open at once, sized from the process's soft
// limit on open files (RLIMIT_NOFILE) as it stands when asked; the library never changes that limit
// to fit. What the clone reserves for the stores beside the files it writes is `most()`.
struct StoreDescriptorBounds {
  // Pack files the content stores keep open, all together: a sixteenth of the soft limit, at least
  // 16 and at most 4,096 (4,096 without a limit).
  size_t pack_files = 0;
  // Staged files one batch of bucket file replacements keeps open: a 128th of the soft limit, at
  // least 2 and at most 32.
  size_t staged_per_batch = 0;
  // The open pack files and the staged files of one flush of a repository's two stores at once
  // (`kFlushJobs` batches each).
  size_t most() const;
};
StoreDescriptorBounds store_descriptor_bounds();

struct PackLocation {
  uint32_t file = 0;
  uint32_t offset = 0;
  friend bool operator==(const PackLocation&, const PackLocation&) = default;
};

class Packstore {
 public:
  // A file takes appends while it is smaller than this.
  static constexpr uint64_t kFullSize = 0xC0000000;
  // A pack file number this far above the one before it is a stray, not a gap to fill.
  static constexpr uint32_t kMaxNumberGap = 1024;

  // Nothing is touched on disk until the first operation.
  Packstore(std::optional<std::filesystem::path> directory, uint64_t writable_count,
            std::shared_ptr<MaintenanceTracker> tracker);
  ~Packstore();
  Packstore(const Packstore&) = delete;
  Packstore& operator=(const Packstore&) = delete;

  // Scans the directory and opens every file; done by the other operations on first use.
  StoreResult<void> open();
  // The scan lists the directory as `below` under `index_directory`, which the store keeps open,
  // instead of by its whole path.
  void list_through(std::shared_ptr<const base::UniqueFd> index_directory, std::string below);
  // The open pack files of the process this store's openings make room within: the bound its
  // content store read once when it was opened. Unset, each opening of a file reads the limit.
  void bound_open_files(size_t pack_files);

  StoreResult<PackLocation> append(std::span<const uint8_t> payload);
  // Before the directory was scanned, a read opens the one file it names by that number (and keeps
  // it for the reads after it) instead of listing the directory; a file that is not there under its
  // own name as a regular file is looked for by the scan.
  StoreResult<std::vector<uint8_t>> read(uint32_t number, uint32_t offset, uint32_t size);
  // Writes over bytes already in a file (and syncs them); the file's size never changes.
  StoreResult<void> overwrite(uint32_t number, uint32_t offset, std::span<const uint8_t> bytes);
  StoreResult<uint64_t> total_size();
  // Clears the dirty marks and, when `durable`, brings the data of every file that was dirty to
  // stable storage. Sync failures are not reported.
  StoreResult<void> sync_all(bool durable);
  StoreResult<void> sync_file(uint32_t number, bool durable);
  // ---- compaction ----
  // Brings one file's data to stable storage now, dirty or not, and reports a failure (the file is
  // then marked dirty again). A file kept in memory succeeds at once.
  StoreResult<void> sync_file_data(uint32_t number);
  // ---- end of compaction ----
  // Stops appends to a file (a new one is started when needed) and returns its size.
  StoreResult<uint64_t> seal(uint32_t number);
  // Empties a sealed file, or deletes it when it is the highest of more files than are kept writable.
  // A file that cannot be reached or emptied is reported and stays sealed with its size.
  StoreResult<void> truncate(uint32_t number);

 private:
  struct PackFile;
  class OpenFiles;

  StoreResult<void> ensure_open();
  // The pack directory, named below the open index directory when the store lists through one.
  FileAt directory_at() const;
  StoreResult<void> scan_locked(uint64_t& total);
  // Whether file `number` is open for reads before any scan, opening it by its number when it is not.
  bool open_unscanned(uint32_t number);
  PackFile* unscanned_locked(uint32_t number) const;
  StoreResult<std::vector<uint8_t>> read_from(PackFile& file, uint32_t number, uint32_t offset, uint32_t size);
  StoreResult<void> ensure_writable_locked();
  void retire(uint32_t number);
  StoreResult<PackFile*> file_locked(uint32_t number);
  std::filesystem::path file_path(uint32_t number) const;
  // The open descriptor of a file on disk, opened again when it was closed to make room, or the
  // failure; the caller holds the file's lock, which keeps the descriptor open until released.
  StoreResult<int> descriptor_locked(PackFile& file);
  StoreResult<void> sync_one(PackFile& file, bool durable);
  // Truncates a file on disk, whose exclusive lock the caller holds, to nothing.
  StoreResult<void> empty_file_locked(PackFile& file);

  std::optional<std::filesystem::path> directory_;
  std::shared_ptr<const base::UniqueFd> index_directory_;
  std::string below_index_;
  uint64_t writable_count_;
  std::shared_ptr<MaintenanceTracker> tracker_;
  std::shared_mutex files_mutex_;  // before writable_mutex_, before a file's own lock
  std::vector<std::unique_ptr<PackFile>> files_;
  // Files opened by reads before the scan, which lets them go: under files_mutex_.
  std::vector<std::unique_ptr<PackFile>> unscanned_;
  uint64_t unscanned_bytes_ = 0;  // their sizes, counted toward the tracker's pack bytes
  size_t open_bound_ = 0;  // 0: read the limit at each opening of a file
  std::shared_mutex writable_mutex_;
  std::vector<uint32_t> writable_;
};

}  // namespace vesk::storage

// Whole-file replacement for the stores' small files (bucket files, level markers): the bytes go to
// `<path>.tmp`, which is renamed over the path, so a reader sees the old file or the new one, never a
// torn one. The data reaches stable storage before it replaces an existing file; with `sync` also
// before it creates one. Thread-safe per path.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "storage/local/local_store_error.h"
#include "storage/local/sync_gate.h"

namespace vesk::storage {

using ByteSpans = std::span<const std::span<const uint8_t>>;

// The messages a file kind gives the failures of the replacement's steps; an empty one takes the
// general message ("opening <temporary path>", "writing file", "syncing file", "renaming <temporary
// path>"). `pieces` holds one message per piece, or none. A `context`, when given, is added to every
// failure as its newest frame.
struct ReplaceStepMessages {
  std::string_view opening;
  std::span<const std::string_view> pieces;
  std::string_view syncing;
  std::string_view renaming;
  std::string_view context;
};

// Writes `pieces` back to back into `<path>.tmp` (creating missing parent directories), syncs it when
// `sync` is set and renames it over `path`. On failure the temporary file is removed and `path` is
// untouched; the failed step's message is the error's newest frame. `what` names the file kind for
// fault injection. The directory is not synced here.
StoreResult<void> replace_file(const std::filesystem::path& path, ByteSpans pieces, bool sync,
                               std::string_view what, const ReplaceStepMessages& messages = {});

// The replacements of many files of one kind, made together: `stage` writes each file's bytes to its
// temporary file at once, `finish` syncs the staged files one after another and then renames each
// over its path. Written first and synced after, the files of a batch share the file system's journal
// commits, where a sync right after each write would wait for one commit per file. Per file the
// guarantees and messages are those of `replace_file`, and no file replaces its path before every
// file of the batch has been synced. At most `kOpenLimit` staged files are held open, fewer under a
// low limit on open files (`store_descriptor_bounds`); staging more closes the open ones first,
// each written out to the disk before its close (a failure of that write fails the file), and
// `finish` opens them again for their syncs. With a
// `gate`, which the batches of other jobs share, the batch joins it when made and, once staged,
// starts its syncs with theirs. Used by one thread at a time.
class FileReplacements {
 public:
  static constexpr size_t kOpenLimit = 32;

  FileReplacements(bool sync, std::string_view what, const ReplaceStepMessages& messages = {},
                   std::shared_ptr<SyncGate> gate = nullptr);
  // Removes the temporary files of the staged files not yet renamed.
  ~FileReplacements();
  FileReplacements(const FileReplacements&) = delete;
  FileReplacements& operator=(const FileReplacements&) = delete;

  // Writes `pieces` back to back into `<path>.tmp` and starts their way to the disk; the number of
  // the staged file (0, 1, ...) or the failed step's error, after which nothing of it is left.
  StoreResult<size_t> stage(const std::filesystem::path& path, ByteSpans pieces);
  // Syncs every staged file that needs it, then renames each over its path, in staging order. One
  // outcome per staged file: a failed file leaves its path untouched and its temporary file removed.
  // Nothing stays staged.
  std::vector<StoreResult<void>> finish();
  // Takes the staged files `from` to `to` (numbers of `stage`) out of the batch: `finish` neither
  // syncs nor renames them, removes their temporary files and gives each a failed outcome.
  void withdraw(size_t from, size_t to);
  // `error` with the batch's context, for a writer's own checks before it stages a file.
  StoreError failure(StoreError error) const;

 private:
  struct Staged;
  void close_open();
  void sync_staged();
  // Tells the gate, once, that this batch is staged; waits there when it has files to sync.
  void pass_gate();

  bool sync_;
  std::string_view what_;
  ReplaceStepMessages messages_;
  std::filesystem::path made_directory_;  // the parent last created, so that it is made once
  std::vector<Staged> staged_;
  size_t open_from_ = 0;  // staged files from here on are still open
  size_t open_limit_;
  std::shared_ptr<SyncGate> gate_;  // none once passed
};

// Stages a bucket file of the local stores in their one layout: a header of four 32-bit words
// (`version`, 0, the record count, 0), the sorted index of 32-bit record positions, then the
// fixed-size records as their in-memory bytes.
template <class Record>
StoreResult<size_t> stage_bucket_layout(FileReplacements& batch, const std::filesystem::path& path, uint32_t version,
                                        std::span<const uint32_t> index, std::span<const Record> records) {
  const uint32_t header[4] = {version, 0, static_cast<uint32_t>(records.size()), 0};
  const std::span<const uint8_t> pieces[] = {
      {reinterpret_cast<const uint8_t*>(header), sizeof header},
      {reinterpret_cast<const uint8_t*>(index.data()), index.size_bytes()},
      {reinterpret_cast<const uint8_t*>(records.data()), records.size_bytes()},
  };
  return batch.stage(path, pieces);
}

// Flushes a directory's entries to stable storage; returns the errno on failure, 0 on success.
int sync_directory(const std::filesystem::path& directory);

// Writes the file's data that is still only in memory to the disk and waits for that write: 0, or
// its errno. For a file about to be closed before its sync: the kernel may forget a failed write of
// a file nobody holds open, so the failure is taken now, and the later sync still brings the rest
// (the file's size, the disk's cache) to stable storage.
int write_out(int fd);

// Reads exactly `size` bytes at `offset`; returns 0, or the errno (EIO for a short read).
int read_exact(int fd, uint8_t* data, size_t size, uint64_t offset);

// Reads `parts` from `offset` on, as one run of the file's bytes, in as few calls as the kernel
// allows; 0 or the errno, EIO at the end of the file. The parts are used up.
int read_parts_exact(int fd, std::span<iovec> parts, uint64_t offset);

// A bucket file of the local stores of at most this size is read in one call: its header, index and
// records land in their places together, sized from the file's own length. A larger one, which only
// a damaged file or a group past its last fan-out has, is read header first, so that nothing is
// sized from a header not checked yet.
inline constexpr uint64_t kWholeReadBytes = uint64_t{1} << 20;

// Writes all `size` bytes at `offset`; returns 0 or the errno.
int write_all(int fd, const uint8_t* data, size_t size, uint64_t offset);

}  // namespace vesk::storage

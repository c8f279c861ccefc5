/*
 * Maps records to the bucket files of a group, and moves a group to another bucket count in steps
 * that a crash may interrupt. A commit stages its files through write_buckets, then puts them
 * either directly in place (commit_fresh_group) or under `.new` names that wait for
 * `level.pending`. Once that file exists the move only goes forward: the commit or a later
 * recover_pending_level finishes the renames, replaces the level marker and removes
 * `level.pending` last. Calls share the files on disk and the caller's `recorded_level`, so two
 * calls must not work on one group directory at once.
 */
#include "storage/local/fan_out.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <fmt/format.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "base/fs/directory_names.h"
#include "base/fs/unique_fd.h"
#include "storage/local/fault_injection.h"
#include "storage/local/replace_file.h"
#include "base/log/log.h"
#include "storage/local/store_log.h"

namespace vesk::storage {
namespace {

constexpr std::string_view kLevelFile = "level";
constexpr std::string_view kPendingFile = "level.pending";

// Puts the lowest byte first whatever the host's byte order, so a header can move between
// machines: the bytes 4c 56 4e 4f read as 0x4f4e564c.
uint32_t load_u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void store_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

StoreResult<void> sync_dir_if(bool sync, const std::filesystem::path& dir, std::string_view context) {
  if (!sync) return {};
  if (int err = sync_directory(dir)) return std::unexpected(io_store_error(context, err));
  return {};
}

// An injected fault comes back as EIO, so a caller goes through the same error path as for a
// failed system call.
StoreResult<void> fail_at(std::string_view step, std::string_view context) {
  if (fault_at("commit", step)) return std::unexpected(io_store_error(context, EIO));
  return {};
}

// purge_new_bucket_files deletes on this answer, so both ends of the name count: `index_1f.new`
// matches, the live `index_1f` and `level.pending` do not.
bool is_new_bucket_file(std::string_view name) { return name.starts_with("index_") && name.ends_with(".new"); }

std::string bucket_file_name(uint32_t bucket) { return fmt::format("index_{:02x}", bucket); }

std::filesystem::path bucket_file_in(const std::filesystem::path& group_dir, uint32_t bucket) {
  return path_in(group_dir, bucket_file_name(bucket));
}

// The prefix also matches `.new` files. commit_group_level asks only after recover_pending_level
// has found nothing pending and purged those, so a match there is a live bucket file.
bool has_bucket_files(const std::filesystem::path& group_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(group_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("index_")) return true;
  }
  return false;
}

// The outcome of writing a commit's buckets: the buckets whose file was written, and the first failure.
struct BucketsWritten {
  // Both members can be filled at once, since one failed bucket does not stop the others; a caller
  // has to deal with `written` even when `failure` is set.
  std::vector<uint32_t> written;
  std::optional<StoreError> failure;
};

// Writes the buckets below `level` that need a file, each at `target_of(bucket)`, as one batch: all
// are staged, then `before_finish()` runs, then the batch is synced and renamed. A bucket whose write
// failed is dirty again; when `before_finish` fails, every staged bucket is.
template <class TargetOf, class BeforeFinish>
BucketsWritten write_buckets(uint64_t level, uint64_t recorded_level, bool durable, const NewBucketWriter& writer,
                             TargetOf target_of, BeforeFinish before_finish) {
  FileReplacements batch(durable, "bucket", writer.messages);
  BucketsWritten result;
  std::vector<uint32_t> staged;
  for (uint32_t bucket = 0; bucket < level; ++bucket) {
    // A bucket below the recorded level may have a file of the old layout, so it is rewritten even
    // when empty. Going from level 1 to 32, `index_00` holds the records of the whole group; if
    // bucket 0 were skipped for being empty, that old file would stay and be read as bucket 0.
    auto stage = writer.stage(bucket, bucket < recorded_level, target_of(bucket), batch);
    if (!stage) {
      // Only the first failure is kept, and the loop goes on so that the remaining buckets still
      // get written.
      if (!result.failure) result.failure = std::move(stage.error());
    } else if (*stage) {
      staged.push_back(bucket);
    }
  }
  // Staging has already made these buckets clean, and the batch will not be finished, so without
  // marking them dirty their changes would not be written again. This failure replaces an earlier
  // staging failure.
  if (auto ready = before_finish(); !ready) {
    for (uint32_t bucket : staged) writer.mark_dirty(bucket);
    result.failure = std::move(ready.error());
    return result;
  }
  std::vector<StoreResult<void>> outcomes = batch.finish();
  // Outcomes follow the order of staging, not bucket numbers: with buckets 0, 3 and 7 staged,
  // `outcomes[1]` belongs to bucket 3. Every successful stage must therefore add exactly one entry
  // to `staged`.
  for (size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i]) {
      writer.written(staged[i], durable);
      result.written.push_back(staged[i]);
      continue;
    }
    writer.mark_dirty(staged[i]);
    if (!result.failure) result.failure = std::move(outcomes[i].error());
  }
  return result;
}

StoreResult<void> run_before_renames(const NewBucketWriter& writer) {
  if (!writer.before_renames) return {};
  return writer.before_renames();
}

StoreResult<void> stage_level_header(const std::filesystem::path& path, uint32_t level, FileReplacements& batch) {
  // Magic, version and level take bytes 0 to 11; the last four stay zero, and read_level_header
  // does not look at them.
  std::array<uint8_t, kLevelHeaderSize> header{};
  store_u32(header.data(), kLevelMagic);
  store_u32(header.data() + 4, kLevelVersion);
  store_u32(header.data() + 8, level);
  std::span<const uint8_t> piece(header);
  VESK_TRY_VOID(batch.stage(path, ByteSpans(&piece, 1)));
  return {};
}

// A group without bucket files: the marker goes first (an empty group at `level` is consistent), then
// each bucket file in place. Marker and bucket files are written before either is synced, so that
// their syncs share journal commits; the marker is in place and synced before any bucket file is.
StoreResult<void> commit_fresh_group(const std::filesystem::path& group_dir, uint64_t level,
                                     uint64_t& recorded_level, bool sync, const NewBucketWriter& writer) {
  FileReplacements marker(sync, "level");
  if (auto staged = stage_level_header(group_dir / kLevelFile, static_cast<uint32_t>(level), marker); !staged) {
    return std::unexpected(with_context(std::move(staged.error()), "Failed to write level marker"));
  }
  // Runs between the staging and the renames of the bucket files. The order matters: what the
  // writer must bring to disk comes first, then the marker and its directory entry, and
  // `recorded_level` changes only once the marker is in place. A bucket that fails afterwards does
  // not undo it, because the group is then already at `level`.
  auto marker_first = [&]() -> StoreResult<void> {
    VESK_TRY_VOID(run_before_renames(writer));
    auto marked = std::move(marker.finish().front());
    if (marked) marked = sync_dir_if(sync, group_dir, "syncing level directory");
    if (!marked) return std::unexpected(with_context(std::move(marked.error()), "Failed to write level marker"));
    recorded_level = level;
    return {};
  };
  auto in_place = [&](uint32_t bucket) { return bucket_file_in(group_dir, bucket); };
  // A recorded level of 0 tells the writer that no old file needs replacing, so empty buckets get
  // none.
  BucketsWritten buckets = write_buckets(level, 0, sync, writer, in_place, marker_first);
  // A failure of this last sync is left to the writer's callback to report and does not fail the
  // commit.
  if (sync && !buckets.written.empty()) writer.sync_directory(group_dir);
  if (buckets.failure) return std::unexpected(std::move(*buckets.failure));
  return {};
}

}  // namespace

// Each level is a power of two that divides 256, which the shift in bucket_for relies on; 2 to 16
// are left out on purpose of the ladder and are refused when read from a header.
bool is_valid_level(uint64_t level) {
  return level == 1 || level == 32 || level == 64 || level == 128 || level == 256;
}

// Takes the top bits of the byte. At level 32, 256 / 32 = 8 gives a shift of 3, so 0xff lands in
// bucket 31 and 0x47 in bucket 8. Levels 0 and 1 return early, which also avoids dividing by zero.
// `level` must be on the ladder.
uint32_t bucket_for(uint8_t second_byte, uint64_t level) {
  if (level < 2) return 0;
  return second_byte >> std::countr_zero(256 / level);
}

// Treats every bucket as being as full as the fullest, then takes the smallest level that brings
// the average down to `threshold`. At level 32 with 300 entries and a threshold of 100, 9,600 /
// 100 = 96 buckets are needed, so the answer is 128. The current level is no lower bound for the
// result, and anything above 128 gives 256.
uint64_t next_fan_out_level(uint64_t level, uint64_t max_entries, uint64_t threshold) {
  if (threshold == 0) threshold = 1;
  // The product is formed in 128 bits and capped, since a wrapped 64-bit product would choose a
  // level far too small.
  unsigned __int128 product = static_cast<unsigned __int128>(level) * max_entries;
  uint64_t saturated = product > std::numeric_limits<uint64_t>::max()
                           ? std::numeric_limits<uint64_t>::max()
                           : static_cast<uint64_t>(product);
  // Rounds up without adding to the dividend, which could overflow when it is saturated.
  uint64_t needed = saturated / threshold + (saturated % threshold != 0 ? 1 : 0);
  for (uint64_t step : {1u, 32u, 64u, 128u}) {
    if (needed <= step) return step;
  }
  return 256;
}

// An empty `dir` gives the bare name, not a path from the root, and a trailing slash is not
// doubled.
std::filesystem::path path_in(const std::filesystem::path& dir, std::string_view name) {
  std::string text;
  text.reserve(dir.native().size() + 1 + name.size());
  text.append(dir.native());
  if (!text.empty() && text.back() != '/') text.push_back('/');
  text.append(name);
  return std::filesystem::path(std::move(text));
}

std::filesystem::path group_directory(const std::filesystem::path& root, uint8_t group) {
  return path_in(root, fmt::format("index/{:02x}", group));
}

namespace {

// Capitals are refused because group_directory writes lowercase: `a3` is group 163, while `A3` is
// not an entry this store would open.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The group an index entry of this name belongs to: two lowercase hex digits.
std::optional<uint8_t> group_of_entry(std::string_view name) {
  if (name.size() != 2) return std::nullopt;
  const int high = hex_digit(name[0]);
  const int low = hex_digit(name[1]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<uint8_t>(high * 16 + low);
}

}  // namespace

StoreResult<IndexListing> list_index_directory(const std::filesystem::path& root) {
  const std::filesystem::path index = path_in(root, "index");
  // The descriptor is shared so that the listing can hand it on, and it closes with its last
  // owner.
  auto dir = std::make_shared<base::UniqueFd>(::open(index.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir->get() < 0 && errno == ENOENT) return IndexListing{};
  if (dir->get() < 0) return std::unexpected(io_store_error(fmt::format("listing {}", index.string()), errno));
  IndexListing listing{.exists = true, .groups = {}, .directory = dir};
  const int failure = base::for_each_directory_name(dir->get(), [&](std::string_view name) {
    // Only the name is tested here; whether the entry is a directory shows when the group is
    // opened.
    if (auto group = group_of_entry(name)) listing.groups.set(*group);
    return true;
  });
  if (failure != 0) return std::unexpected(io_store_error(fmt::format("listing {}", index.string()), failure));
  return listing;
}

std::filesystem::path bucket_file_path(const std::filesystem::path& root, uint8_t group, uint8_t bucket) {
  return bucket_file_in(group_directory(root, group), bucket);
}

FileAt bucket_file_at(int index_dir, const std::filesystem::path& group_dir, uint32_t bucket) {
  return FileAt::in_group(index_dir, group_dir, bucket_file_name(bucket));
}

// Appends to the whole name, so `index_1f` becomes `index_1f.new`, the form is_new_bucket_file
// looks for.
std::filesystem::path new_bucket_file_path(const std::filesystem::path& bucket_file) {
  std::filesystem::path path = bucket_file;
  path += ".new";
  return path;
}

StoreResult<std::optional<uint32_t>> read_level_header(const std::filesystem::path& path) {
  return read_level_header(FileAt::of(path));
}

// Absence is a normal answer, but a file that is too short, has a foreign magic or version, or
// records a level off the ladder is an error. Callers can thus use the returned level as a loop
// bound or in bucket_for without checking it again.
StoreResult<std::optional<uint32_t>> read_level_header(const FileAt& file) {
  const std::string& path = file.path;
  int fd = file.open(O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(io_store_error(fmt::format("opening {}", path), errno));
  }
  uint8_t header[kLevelHeaderSize];
  int err = read_exact(fd, header, sizeof header, 0);
  ::close(fd);
  if (err != 0) return std::unexpected(io_store_error(fmt::format("reading {}", path), err));
  uint32_t magic = load_u32(header);
  if (magic != kLevelMagic) {
    return std::unexpected(store_error(fmt::format(
        "level header file has invalid magic 0x{:08x}, expected 0x{:08x}", magic, kLevelMagic)));
  }
  uint32_t version = load_u32(header + 4);
  if (version != kLevelVersion) {
    return std::unexpected(store_error(
        fmt::format("level header file has unsupported version {}, expected {}", version, kLevelVersion)));
  }
  uint32_t level = load_u32(header + 8);
  if (!is_valid_level(level)) {
    return std::unexpected(store_error(fmt::format("level header file has invalid level {}", level)));
  }
  return level;
}

// The header is replaced as a whole file; the directory is synced after the rename because the new
// name is not durable before that.
StoreResult<void> write_level_header(const std::filesystem::path& path, uint32_t level, bool sync) {
  FileReplacements replacement(sync, "level");
  VESK_TRY_VOID(stage_level_header(path, level, replacement));
  VESK_TRY_VOID(std::move(replacement.finish().front()));
  return sync_dir_if(sync, path.parent_path(), "syncing level directory");
}

StoreResult<std::optional<uint32_t>> read_level_marker(const std::filesystem::path& group_dir) {
  return read_level_header(path_in(group_dir, kLevelFile));
}

StoreResult<void> write_level_marker(const std::filesystem::path& group_dir, uint32_t level, bool sync) {
  return write_level_header(group_dir / kLevelFile, level, sync);
}

// A file that is already gone counts as removed, so a repeated recovery does not fail here.
StoreResult<void> remove_pending_level(const std::filesystem::path& group_dir) {
  std::filesystem::path path = group_dir / kPendingFile;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(io_store_error(fmt::format("removing {}", path.string()), errno));
  }
  return {};
}

StoreResult<void> purge_new_bucket_files(const std::filesystem::path& group_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(group_dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(io_store_error(fmt::format("listing {}", group_dir.string()), ec.value()));
  }
  for (const auto& entry : it) {
    if (!is_new_bucket_file(entry.path().filename().string())) continue;
    if (::unlink(entry.path().c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(io_store_error(fmt::format("removing {}", entry.path().string()), errno));
    }
  }
  return {};
}

// Can be run again after a crash at any of its steps, because `level.pending` goes last and each
// earlier step tolerates having been done. Without a pending level, the `.new` files belong to a
// commit that never took effect and are deleted.
StoreResult<std::optional<uint32_t>> recover_pending_level(const std::filesystem::path& group_dir, bool sync) {
  VESK_TRY(pending, read_level_header(group_dir / kPendingFile));
  if (!pending) {
    if (auto purged = purge_new_bucket_files(group_dir); !purged) return std::unexpected(purged.error());
    return std::nullopt;
  }
  for (uint32_t bucket = 0; bucket < *pending; ++bucket) {
    std::filesystem::path target = bucket_file_in(group_dir, bucket);
    std::filesystem::path source = new_bucket_file_path(target);
    // ENOENT is expected: the bucket was empty and got no file, or it was renamed before the
    // interruption. If a move to 64 stopped after ten renames, those ten sources are missing and
    // the others are moved now.
    if (::rename(source.c_str(), target.c_str()) != 0 && errno != ENOENT) {
      VESK_LOG_WARN(kFanOutTarget, "Recovery rename {} -> {} failed: {}", source.string(),
                                              target.string(), std::strerror(errno));
    }
  }
  // Done even when `sync` is false: the renames should be durable before the marker names the new
  // level and `level.pending`, the only record of the unfinished move, is removed.
  if (int err = sync_directory(group_dir)) {
    return std::unexpected(io_store_error("syncing group directory after recovery", err));
  }
  if (auto marked = write_level_marker(group_dir, *pending, sync); !marked) return std::unexpected(marked.error());
  if (auto removed = remove_pending_level(group_dir); !removed) return std::unexpected(removed.error());
  return *pending;
}

namespace {

// The level a pending move records, none when there is none: the common case, a missing file, is
// told by a look-up that opens nothing; anything else is read as a level header.
StoreResult<std::optional<uint32_t>> read_pending_level(const FileAt& file) {
  struct stat metadata {};
  if (::fstatat(file.directory, file.name.c_str(), &metadata, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
    return std::nullopt;
  }
  return read_level_header(file);
}

}  // namespace

// A group's files are read by name, with no listing of its directory: a pending level is completed,
// then the level marker is read, and only a directory with neither is looked up, to tell an empty
// group from a missing one. The `.new` bucket files of a commit that never reached its pending level
// are not looked for here: no reader takes them, the group's first flush in the process removes them
// (remove_abandoned_files_once), and a commit to another level removes them before it writes its own
// (recover_pending_level), so that no later recovery moves one into place. Whatever is not a
// directory fails the opening.
StoreResult<GroupOnDisk> open_group_directory(const std::filesystem::path& group_dir, bool listed, int index_dir) {
  // An unlisted group returns before any system call, which keeps opening a mostly empty store
  // cheap.
  if (!listed) return GroupOnDisk{};
  constexpr std::string_view kRecovering = "Failed to recover pending level transition for group";
  constexpr std::string_view kReadingMarker = "Failed to read level marker for group";
  auto pending = read_pending_level(FileAt::in_group(index_dir, group_dir, kPendingFile));
  if (!pending) return std::unexpected(with_context(std::move(pending.error()), kRecovering));
  if (*pending) {
    // Passing false spares only the sync of the marker; the renames are synced regardless.
    auto recovered = recover_pending_level(group_dir, false);
    if (!recovered) return std::unexpected(with_context(std::move(recovered.error()), kRecovering));
    return GroupOnDisk{.present = true, .level = *recovered};
  }
  auto level = read_level_header(FileAt::in_group(index_dir, group_dir, kLevelFile));
  if (!level) return std::unexpected(with_context(std::move(level.error()), kReadingMarker));
  if (*level) return GroupOnDisk{.present = true, .level = *level};
  // A missing directory is no error here; any other failure to look it up is.
  const FileAt directory =
      index_dir < 0 ? FileAt::of(group_dir)
                    : FileAt{index_dir, std::string(FileAt::last_name(group_dir)), group_dir.native()};
  // Symbolic links are followed here, so a link to a directory counts as present, unlike in
  // read_pending_level, which looks at the entry itself.
  struct stat metadata {};
  if (::fstatat(directory.directory, directory.name.c_str(), &metadata, 0) == 0) {
    return GroupOnDisk{.present = S_ISDIR(metadata.st_mode), .level = std::nullopt};
  }
  // Saved at once, since building the message below may change errno.
  const int err = errno;
  if (err == ENOENT) return GroupOnDisk{};
  return std::unexpected(
      with_context(io_store_error(fmt::format("looking up {}", group_dir.string()), err), kReadingMarker));
}

StoreResult<void> commit_group_level(const std::filesystem::path& group_dir, uint64_t level,
                                     uint64_t& recorded_level, bool sync, const NewBucketWriter& writer) {
  std::error_code ec;
  std::filesystem::create_directories(group_dir, ec);
  if (ec) return std::unexpected(io_store_error("Failed to create group directory for fan-out commit", ec.value()));
  auto recovered = recover_pending_level(group_dir, true);
  if (!recovered) return std::unexpected(std::move(recovered.error()));
  // An earlier attempt may have failed after writing `level.pending`, which leaves the caller's
  // level behind the disk. It must be corrected before it decides which old files need replacing.
  if (*recovered) recorded_level = **recovered;
  if (recorded_level == 0 && !has_bucket_files(group_dir)) return commit_fresh_group(group_dir, level, recorded_level, sync, writer);
  const bool durable = sync || recorded_level > 0;

  // The old files stay untouched under their own names, so until `level.pending` exists the group
  // still reads correctly at its old level.
  auto new_file = [&](uint32_t bucket) { return new_bucket_file_path(bucket_file_in(group_dir, bucket)); };
  auto before_finish = [&] { return run_before_renames(writer); };
  BucketsWritten buckets = write_buckets(level, recorded_level, durable, writer, new_file, before_finish);
  const std::vector<uint32_t>& written = buckets.written;
  // Writing made these buckets clean, but their records are only in `.new` files that no reader
  // takes. If the commit stops before `level.pending`, they must be dirty again or the next flush
  // would pass them over.
  auto remark = [&] {
    for (uint32_t bucket : written) writer.mark_dirty(bucket);
  };
  if (buckets.failure) {
    remark();
    return std::unexpected(std::move(*buckets.failure));
  }
  // With no file to rename, replacing the marker is the whole move and needs no `level.pending`.
  if (written.empty()) {
    auto marked = write_level_marker(group_dir, static_cast<uint32_t>(level), durable);
    if (!marked) return std::unexpected(with_context(std::move(marked.error()), "Failed to write level marker for empty group"));
    recorded_level = level;
    return {};
  }

  // The `.new` names must be durable before `level.pending` is. Otherwise a crash could keep the
  // pending file and lose a new one, and recovery would take the missing source for an empty or
  // already moved bucket.
  auto pending = sync_dir_if(durable, group_dir, "syncing new bucket files");
  if (pending) pending = fail_at("before_pending", "Failed to write level.pending");
  if (pending) pending = write_level_header(group_dir / kPendingFile, static_cast<uint32_t>(level), durable);
  if (!pending) {
    remark();
    return std::unexpected(with_context(std::move(pending.error()), "Failed to write level.pending"));
  }

  std::optional<StoreError> rename_failure;
  // Goes on after a failed rename and returns the first error later. Buckets are not marked dirty,
  // because their contents are on disk and recovery will move them.
  for (uint32_t bucket : written) {
    std::filesystem::path target = bucket_file_in(group_dir, bucket);
    std::filesystem::path source = new_bucket_file_path(target);
    // An injected fault skips the rename itself, leaving the `.new` file where recovery finds it.
    int err = fault_at("commit", "rename") ? EIO : (::rename(source.c_str(), target.c_str()) == 0 ? 0 : errno);
    if (err != 0 && !rename_failure) {
      rename_failure = io_store_error("Failed to rename .new bucket file during fan-out commit", err);
    }
  }
  // From here on `level.pending` is on disk, so the next opening (or commit) completes the move.
  if (rename_failure) return std::unexpected(std::move(*rename_failure));
  // The renames are made durable before the marker, and the marker is written before
  // `level.pending` goes, so a crash between any two steps leaves the pending file to restart
  // from.
  auto marked = sync_dir_if(durable, group_dir, "syncing renamed bucket files");
  if (marked) marked = fail_at("before_marker", "Failed to write level marker");
  if (marked) marked = write_level_marker(group_dir, static_cast<uint32_t>(level), durable);
  if (!marked) return std::unexpected(with_context(std::move(marked.error()), "Failed to write level marker"));
  auto removed = fail_at("before_unpending", "Failed to delete level.pending");
  if (removed) removed = remove_pending_level(group_dir);
  if (!removed) return std::unexpected(with_context(std::move(removed.error()), "Failed to delete level.pending"));
  // Set only now; after a failure in the steps above, the next commit takes the level from
  // recover_pending_level instead.
  recorded_level = level;
  return sync_dir_if(durable, group_dir, "syncing group directory");
}

}  // namespace vesk::storage

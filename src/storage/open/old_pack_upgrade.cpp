/*
 * Converts a store that keeps its payloads in one shared pack directory to one pack directory per
 * group. Each group is built in a staging directory and sealed with a ready marker, then moved
 * into place by renames. After an interruption the next run commits a group that has a marker, and
 * otherwise skips one whose own pack holds bytes or stages it afresh. The shared directory is
 * removed last, since its presence is what starts the upgrade. The caller must hold the store's
 * lock throughout.
 */
#include "storage/open/old_pack_upgrade.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "base/log/log.h"
#include "storage/local/fan_out.h"
#include "storage/local/fault_injection.h"
#include "storage/local/immutable_bucket.h"
#include "storage/local/replace_file.h"
#include "storage/local/store_log.h"
#include "storage/pack/packstore.h"

namespace vesk::storage {
namespace {

namespace fs = std::filesystem;

// Its presence alone says that staging is complete; the file has no content.
constexpr const char* kReadyMarker = "ready";
constexpr uint32_t kPayloadHeldLocally = 0x100000;

// Fails with EIO when fault injection picks this named point, which acts as a stop between two
// steps.
StoreResult<void> step(std::string_view name) {
  if (fault_at("upgrade", name)) return std::unexpected(io_store_error(name, EIO));
  return {};
}

StoreResult<void> synced_directory(const fs::path& dir) {
  if (int err = sync_directory(dir)) return std::unexpected(io_store_error("syncing directory " + dir.string(), err));
  return {};
}

StoreResult<void> sync_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_store_error("opening " + path.string(), errno));
  // `errno` is read before the close, which could change it.
  int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (err != 0) return std::unexpected(io_store_error("syncing " + path.string(), err));
  return {};
}

// Every file of `dir` and the directory itself reach stable storage.
StoreResult<void> sync_tree(const fs::path& dir) {
  std::error_code ec;
  // Only regular files directly in `dir` are synced; subdirectories are not entered. An error
  // while opening or advancing ends the loop and is reported after it.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) {
      if (auto synced = sync_file(it->path()); !synced) return synced;
    }
  }
  if (ec) return std::unexpected(io_store_error("listing " + dir.string(), ec.value()));
  return synced_directory(dir);
}

StoreResult<void> removed(const fs::path& path) {
  std::error_code ec;
  // A missing path is no error, so callers need not check for it first.
  fs::remove_all(path, ec);
  if (ec) return std::unexpected(io_store_error("removing " + path.string(), ec.value()));
  return {};
}

// Bytes held by the regular files of a pack directory (0 when it does not exist).
uint64_t pack_directory_bytes(const fs::path& dir) {
  uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code size_ec;
    if (it->is_regular_file(size_ec)) total += it->file_size(size_ec);
  }
  return total;
}

StoreResult<PackLocation> append_payload(Packstore& staged, std::span<const uint8_t> payload) {
  if (fault_at("upgrade", "append")) return std::unexpected(io_store_error("appending payload", EIO));
  return staged.append(payload);
}

// The record stays in its bucket; only its place and the flag for a locally held payload are
// cleared.
void drop_location(ImmutableData& data) {
  data.pack_file = 0;
  data.pack_offset = 0;
  data.flags &= ~kPayloadHeldLocally;
}

// Copies the payloads of one bucket into the staging pack store and gives its records their new
// places. A payload that cannot be read from the old directory or written to the new one is dropped
// with a warning (it is fetched again when needed).
void move_payloads(BucketFileContent& bucket, Packstore& old_pack, Packstore& staged) {
  // Points at the last record whose payload was copied. The code relies on `sorted_index` putting
  // equal addresses next to each other: for A, A, B the payload of A is appended once, the second
  // A takes the same place and B is appended anew. A failed copy leaves the pointer alone, so the
  // next record of that address makes its own attempt.
  const ImmutableStoreEntry* previous = nullptr;
  for (uint32_t index : bucket.sorted_index) {
    ImmutableStoreEntry& record = bucket.records[index];
    if (!record.data.has_location()) continue;
    if (previous != nullptr && previous->address.address == record.address.address) {
      record.data.pack_file = previous->data.pack_file;
      record.data.pack_offset = previous->data.pack_offset;
      continue;
    }
    auto payload = old_pack.read(record.data.pack_file, record.data.pack_offset, record.data.size_payload);
    if (!payload) {
      VESK_LOG_WARN(kImmutableTarget, "Failed to read payload from old packstore in upgrade: {}",
                    describe(with_context(std::move(payload.error()), "Read from packstore failed")));
      drop_location(record.data);
      continue;
    }
    auto location = append_payload(staged, *payload);
    if (!location) {
      VESK_LOG_WARN(kImmutableTarget, "Failed to write payload to group packstore in upgrade: {}",
                    describe(location.error()));
      drop_location(record.data);
      continue;
    }
    record.data.pack_file = location->file;
    record.data.pack_offset = location->offset;
    previous = &record;
  }
}

// Prepares the converted group in its staging directory: the new pack files, the rewritten bucket
// files, and last the ready marker, each durable before the next step.
StoreResult<void> stage_group(const fs::path& immutable_dir, uint8_t group, Packstore& old_pack) {
  const fs::path group_dir = group_directory(immutable_dir, group);
  const fs::path staging = group_dir / kUpgradeStaging;
  // An unfinished level change is settled first, because the marker read next decides how many
  // bucket files are visited.
  if (auto recovered = recover_pending_level(group_dir, false); !recovered) {
    return std::unexpected(with_context(std::move(recovered.error()), "Failed to recover pending level transition for group"));
  }
  auto marker = read_level_marker(group_dir);
  if (!marker) return std::unexpected(with_context(std::move(marker.error()), "Failed to read level marker for group"));
  // A group without a level marker was written before levels existed and always had 256 buckets.
  const uint64_t level = *marker ? **marker : 256;
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return std::unexpected(io_store_error("creating " + staging.string(), ec.value()));
  {
    // The enclosing block ends this pack store's life before its files are synced below.
    Packstore staged(staging / kOldPackDirectory, 1, nullptr);
    // The counter is wider than a bucket number because a `uint8_t` would wrap before reaching a
    // level of 256; the cast then sees 0 to 255.
    for (uint64_t b = 0; b < level; ++b) {
      const fs::path bucket_path = bucket_file_path(immutable_dir, group, static_cast<uint8_t>(b));
      VESK_TRY(bucket, read_bucket_file(bucket_path));
      // A skipped bucket gets no staged file, so the commit leaves the group's own file as it is.
      if (bucket.version == 0 || bucket.records.empty()) continue;
      move_payloads(bucket, old_pack, staged);
      ImmutableBucket rewritten{std::move(bucket.records), std::move(bucket.sorted_index), true};
      // The rewritten file keeps its name and version, so the commit can rename it over the old
      // one.
      if (auto written = write_bucket_file(rewritten, bucket.version, staging / bucket_path.filename(), true);
          !written) {
        return written;
      }
      if (auto stepped = step("stage"); !stepped) return stepped;
    }
  }
  if (fs::is_directory(staging / kOldPackDirectory, ec)) {
    if (auto synced = sync_tree(staging / kOldPackDirectory); !synced) return synced;
  }
  std::span<const uint8_t> nothing;
  // The marker follows everything else: written earlier, a crash could leave a partial staging
  // directory that the next run would commit.
  if (auto marked = replace_file(staging / kReadyMarker, std::span(&nothing, 1), true, "upgrade"); !marked) {
    return marked;
  }
  return synced_directory(staging);
}

// Moves a staged group into place. Every step can be repeated after a crash: what was already
// moved is simply no longer in the staging directory.
StoreResult<void> commit_group(const fs::path& group_dir) {
  const fs::path staging = group_dir / kUpgradeStaging;
  const fs::path staged_pack = staging / kOldPackDirectory;
  const fs::path group_pack = group_dir / kOldPackDirectory;
  std::error_code ec;
  // On a repeat after the pack was moved, the staged directory is gone and this block is skipped.
  // The emptiness check therefore does not trip over the pack that an earlier run put in place.
  if (fs::is_directory(staged_pack, ec)) {
    if (pack_directory_bytes(group_pack) != 0) {
      return std::unexpected(store_error("group pack directory " + group_pack.string() + " is not empty"));
    }
    // The group may have a pack directory with only zero-length files, and a rename onto a
    // directory that is not empty fails.
    if (auto cleared = removed(group_pack); !cleared) return cleared;
    if (::rename(staged_pack.c_str(), group_pack.c_str()) != 0) {
      return std::unexpected(io_store_error("moving " + staged_pack.string(), errno));
    }
    // The pack must be durably in place before the buckets move, because their records already
    // name offsets in it.
    if (auto synced = synced_directory(group_dir); !synced) return synced;
    if (auto stepped = step("pack"); !stepped) return stepped;
  }
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The marker and `.tmp` files stay behind and go away with the staging directory.
    if (!name.starts_with("index_") || name.ends_with(".tmp")) continue;
    if (::rename(it->path().c_str(), (group_dir / name).c_str()) != 0) {
      return std::unexpected(io_store_error("moving " + it->path().string(), errno));
    }
    if (auto stepped = step("bucket"); !stepped) return stepped;
  }
  if (ec) return std::unexpected(io_store_error("listing " + staging.string(), ec.value()));
  // The bucket renames must be durable before the staging directory goes, since its marker is what
  // makes a later run resume the commit.
  if (auto synced = synced_directory(group_dir); !synced) return synced;
  if (auto cleared = removed(staging); !cleared) return cleared;
  return synced_directory(group_dir);
}

StoreResult<void> upgrade_group(const fs::path& immutable_dir, uint8_t group, Packstore& old_pack) {
  const fs::path group_dir = group_directory(immutable_dir, group);
  std::error_code ec;
  if (!fs::is_directory(group_dir, ec)) return {};
  const fs::path staging = group_dir / kUpgradeStaging;
  // Checked ahead of the pack size. A crash between the pack move and the bucket moves leaves a
  // filled group pack, which would otherwise pass for a finished upgrade while old bucket files
  // still point into the shared pack.
  if (fs::exists(staging / kReadyMarker, ec)) return commit_group(group_dir);
  // Without a marker the staged files may be incomplete, so they are thrown away and built again.
  if (auto cleared = removed(staging); !cleared) return cleared;
  if (pack_directory_bytes(group_dir / kOldPackDirectory) != 0) {
    VESK_LOG_DEBUG(kImmutableTarget, "Ignore upgrade of packstore for group {}, already upgraded", group);
    return {};
  }
  if (auto staged = stage_group(immutable_dir, group, old_pack); !staged) return staged;
  if (auto stepped = step("ready"); !stepped) return stepped;
  return commit_group(group_dir);
}

StoreResult<void> upgrade_groups(const fs::path& immutable_dir, const fs::path& old_dir) {
  Packstore old_pack(old_dir, 1, nullptr);
  if (auto opened = old_pack.open(); !opened) {
    return std::unexpected(with_context(std::move(opened.error()), "Failed to open old packstore directory"));
  }
  VESK_TRY(total, old_pack.total_size());
  // An empty pack counts as success, so the caller goes on to remove its directory.
  if (total == 0) {
    VESK_LOG_DEBUG(kImmutableTarget, "Ignore upgrade of packstore, old packstore is empty");
    return {};
  }
  VESK_LOG_WARN(kImmutableTarget, "Upgrading old global packfiles to new group packfiles");
  // The first failing group ends the run; groups committed before it stay converted.
  for (unsigned g = 0; g < 256; ++g) {
    if (auto upgraded = upgrade_group(immutable_dir, static_cast<uint8_t>(g), old_pack); !upgraded) {
      return std::unexpected(with_context(std::move(upgraded.error()), "Failed to upgrade old packstore"));
    }
  }
  return {};
}

}  // namespace

StoreResult<void> upgrade_old_pack_directory(const fs::path& immutable_dir) {
  const fs::path old_dir = immutable_dir / kOldPackDirectory;
  std::error_code ec;
  if (!fs::is_directory(old_dir, ec)) return {};
  const auto started = std::chrono::steady_clock::now();
  // A failure returns before the shared directory is removed, so payloads not yet moved remain
  // there and the next open tries again.
  if (auto upgraded = upgrade_groups(immutable_dir, old_dir); !upgraded) return upgraded;
  if (auto stepped = step("remove"); !stepped) return stepped;
  if (auto cleared = removed(old_dir); !cleared) {
    return std::unexpected(with_context(std::move(cleared.error()), "Failed to remove old packstore directory"));
  }
  if (auto synced = synced_directory(immutable_dir); !synced) return synced;
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  VESK_LOG_WARN(kImmutableTarget, "Packstore upgraded in {:.2f}s", elapsed.count());
  return {};
}

}  // namespace vesk::storage

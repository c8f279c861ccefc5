/*
 * Reads, searches, changes and writes buckets whose entries lie in arrival order while a separate
 * index of entry numbers gives the sorted order. A file holds a 16-byte header, the index and then
 * the entries; reading checks header and index before a bucket is handed out. In memory a column
 * of leading key words runs beside the index to speed up lookups, so changes to the index go
 * through the functions here that keep both in step. Writing stages the file in a batch of
 * replacements and finishes that batch.
 */
#include "storage/local/mutable_bucket.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "base/log/log.h"
#include "storage/local/bucket_slots.h"
#include "storage/local/store_key.h"
#include "storage/local/store_log.h"

namespace vesk::storage {
namespace {

// Versions 4 to 0xFFFE are refused. The count must equal the number of whole records that fit
// behind the 16-byte header; a remainder shorter than a record is ignored by the division.
StoreResult<void> check_header(const uint32_t (&header)[4], uint64_t size) {
  if (header[0] >= 4 && header[0] < 0xFFFF) {
    return std::unexpected(
        with_context(store_error("Incompatible store version encountered, please update your client to the latest version"),
                     "Failed to deserialize storage bucket"));
  }
  if (header[2] != static_cast<uint32_t>((size - 16) / kMutableRecordBytes)) {
    return std::unexpected(store_error("mutable store bucket header has invalid count"));
  }
  return {};
}

// The index must name each entry exactly once, since lookups use its numbers to address entries
// unchecked. For three entries {2, 0, 1} passes, while {2, 2, 1} and {3, 0, 1} fail.
StoreResult<MutableBucket> checked_bucket(MutableBucket bucket) {
  const auto count = static_cast<uint32_t>(bucket.index.size());
  std::vector<bool> seen(count, false);
  for (uint32_t number : bucket.index) {
    if (number >= count || seen[number]) {
      return std::unexpected(store_error("mutable store bucket index names an entry twice or out of range"));
    }
    seen[number] = true;
  }
  set_mutable_index(bucket, std::move(bucket.index));
  return bucket;
}

// The whole bucket file of `size` bytes (16 at least, at most kWholeReadBytes) in one read.
StoreResult<MutableBucket> parse_whole(int fd, uint64_t size) {
  const uint64_t count = (size - 16) / kMutableRecordBytes;
  MutableBucket bucket;
  uint32_t header[4];
  // Both vectors get their final size before the read parts are built, because the parts point
  // into their storage.
  bucket.index.resize(count);
  bucket.entries.resize(count);
  iovec parts[3] = {{header, sizeof header},
                    {bucket.index.data(), 4 * count},
                    {bucket.entries.data(), 80 * count}};
  if (int err = read_parts_exact(fd, parts, 0)) {
    return std::unexpected(io_store_error("reading mutable store bucket file", err));
  }
  VESK_TRY_VOID(check_header(header, size));
  bucket.version = header[0];
  return checked_bucket(std::move(bucket));
}

StoreResult<MutableBucket> parse(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(io_store_error("reading mutable store bucket file metadata", errno));
  auto size = static_cast<uint64_t>(st.st_size);
  MutableBucket bucket;
  // A header with no full record behind it counts as an empty bucket and is not even read. A file
  // under 16 bytes goes on to the header read, which it cannot fill.
  if (size >= 16 && size - 16 < kMutableRecordBytes) return bucket;
  if (size >= 16 && size <= kWholeReadBytes) return parse_whole(fd, size);
  uint32_t header[4];
  if (int err = read_exact(fd, reinterpret_cast<uint8_t*>(header), sizeof header, 0)) {
    return std::unexpected(io_store_error("reading mutable store bucket header", err));
  }
  // Checked before the vectors are sized, so a damaged count cannot ask for more memory than the
  // file's size accounts for.
  VESK_TRY_VOID(check_header(header, size));
  const uint32_t count = header[2];
  bucket.version = header[0];
  bucket.index.resize(count);
  bucket.entries.resize(count);
  // With 100 entries the index starts at byte 16 and the entries at 16 + 400 = 416. The `ull`
  // factors keep the products in 64 bits; 80 times the count would overflow 32 bits from
  // 53,687,092 entries on.
  if (int err = read_exact(fd, reinterpret_cast<uint8_t*>(bucket.index.data()), 4ull * count, 16)) {
    return std::unexpected(io_store_error("reading mutable store bucket sorted index", err));
  }
  if (int err = read_exact(fd, reinterpret_cast<uint8_t*>(bucket.entries.data()), 80ull * count, 16 + 4ull * count)) {
    return std::unexpected(io_store_error("reading mutable store bucket entries", err));
  }
  return checked_bucket(std::move(bucket));
}

constexpr std::string_view kPieceSteps[] = {"writing mutable store bucket header",
                                           "writing mutable store bucket sorted index",
                                           "writing mutable store bucket entries"};

}  // namespace

ReplaceStepMessages mutable_bucket_write_messages(std::string_view context) {
  return {.opening = "opening mutable store bucket file for write",
          .pieces = kPieceSteps,
          .syncing = "syncing mutable store bucket to disk",
          .renaming = "renaming mutable store bucket temporary file",
          .context = context};
}

// Key first, then partition: lookup_mutable_entry compares in the same order, and its binary
// search fails if the two ever differ.
bool mutable_entry_less(const MutableEntry& a, const MutableEntry& b) {
  if (int c = std::memcmp(a.key.data(), b.key.data(), a.key.size())) return c < 0;
  return std::memcmp(a.partition.data(), b.partition.data(), a.partition.size()) < 0;
}

// Binary search over the index. A differing leading word settles a step without touching the
// entry; equal words, or a column that does not match the index, need the full comparison. When
// nothing matches, `lo` is the insertion place: among four entries, a key between positions 1 and
// 2 moves hi to 2, then lo to 2, and returns 2.
MutableLookup lookup_mutable_entry(const MutableBucket& bucket, const KeyHash& key, const PartitionId& partition) {
  size_t lo = 0;
  size_t hi = bucket.index.size();
  const bool keyed = column_stands_for(bucket.index_keys, bucket.index);
  const uint64_t word = leading_key_word(key.data());
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    int c;
    if (keyed && bucket.index_keys[mid] != word) {
      c = bucket.index_keys[mid] < word ? -1 : 1;
    } else {
      const MutableEntry& entry = bucket.entries[bucket.index[mid]];
      c = std::memcmp(entry.key.data(), key.data(), key.size());
      if (c == 0) c = std::memcmp(entry.partition.data(), partition.data(), partition.size());
    }
    if (c == 0) return {true, mid, mid};
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return {false, 0, lo};
}

// The entry goes to the end and only the index shifts, so existing numbers stay valid: with five
// entries and insert_at 2, number 5 is put at index position 2. `entry` must not lie in
// bucket.entries, whose storage may move while growing.
void insert_mutable_entry(MutableBucket& bucket, size_t insert_at, const MutableEntry& entry) {
  auto number = static_cast<uint32_t>(bucket.entries.size());
  make_room_for_one(bucket.entries);
  bucket.entries.push_back(entry);
  insert_into_index(bucket.index, bucket.index_keys, insert_at, number, entry.key.data());
}

// The key column is read from the entries, so these must be in place before the index is set.
void set_mutable_index(MutableBucket& bucket, std::vector<uint32_t> index) {
  bucket.index = std::move(index);
  bucket.index_keys = key_column(bucket.index, [&](uint32_t number) { return bucket.entries[number].key.data(); });
}

void release_bucket_items(MutableBucket& bucket) {
  release_storage(bucket.entries, bucket.index, bucket.index_keys);
}

void take_bucket_items(MutableBucket& bucket, std::vector<MutableEntry> entries) {
  bucket.entries = std::move(entries);
  set_mutable_index(bucket, key_order(bucket.entries, mutable_entry_less));
}

StoreResult<MutableBucket> read_mutable_bucket_file(const std::filesystem::path& path) {
  return read_mutable_bucket_file(FileAt::of(path));
}

StoreResult<MutableBucket> read_mutable_bucket_file(const FileAt& file) {
  int fd = file.open(O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A bucket that was never written has no file and reads as empty.
    if (errno == ENOENT) return MutableBucket{};
    return std::unexpected(io_store_error("opening mutable store bucket file", errno));
  }
  auto bucket = parse(fd);
  ::close(fd);
  return bucket;
}

StoreResult<size_t> stage_mutable_bucket_file(const MutableBucket& bucket, uint32_t version,
                                              const std::filesystem::path& path, FileReplacements& batch) {
  if (bucket.entries.size() != bucket.index.size()) {
    return std::unexpected(batch.failure(store_error("mutable store bucket entry and index count mismatch")));
  }
  return stage_bucket_layout(batch, path, version, std::span<const uint32_t>(bucket.index),
                             std::span<const MutableEntry>(bucket.entries));
}

// A failure is only logged, so it does not turn a finished write into an error.
void sync_mutable_bucket_directory(const std::filesystem::path& directory) {
  if (int err = sync_directory(directory)) {
    VESK_LOG_DEBUG(kMutableTarget, "Failed to flush and sync mutable index directory: {}", std::strerror(err));
  }
}

StoreResult<void> write_mutable_bucket_file(const MutableBucket& bucket, uint32_t version,
                                            const std::filesystem::path& path, bool durable) {
  FileReplacements batch(durable, "bucket", mutable_bucket_write_messages());
  VESK_TRY_VOID(stage_mutable_bucket_file(bucket, version, path, batch));
  // The batch holds this one file, so the first result is its result. The directory is synced only
  // afterwards, when the rename it has to make lasting is done.
  VESK_TRY_VOID(std::move(batch.finish().front()));
  if (durable) sync_mutable_bucket_directory(path.parent_path());
  return {};
}

}  // namespace vesk::storage

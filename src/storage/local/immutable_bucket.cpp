/*
 * Reads, searches, edits and writes one bucket: a vector of fixed-size records in no set order, an
 * index naming their numbers in key order, and a column of leading key words that lets a search
 * skip most record reads. The position a failed lookup ends at is where `insert_record` puts the
 * new record, so both depend on the order `record_key_less` defines. A file is checked for
 * version, count and index before its content is handed out: a damaged one is renamed and reads as
 * empty, one of a newer version is refused and left in place. Writes go through a
 * `FileReplacements` batch. No lock is taken here, so callers bring their own.
 */
#include "storage/local/immutable_bucket.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <cerrno>
#include <cstring>
#include <numeric>

#include "storage/local/replace_file.h"
#include "base/log/log.h"
#include "storage/local/bucket_slots.h"
#include "storage/local/store_key.h"
#include "storage/local/store_log.h"

namespace vesk::storage {
namespace {

// Orders bytes as unsigned values from the first on; only the sign of the result means anything.
int compare_bytes(const uint8_t* a, const uint8_t* b, size_t n) { return std::memcmp(a, b, n); }

// Looks at the 32 address bytes alone. The id inside `AddressWithId` is left out because it ranks
// last in the key, after the partition, and callers compare it themselves.
int compare_address(const AddressWithId& a, const AddressWithId& b) {
  return compare_bytes(a.address.bytes.data(), b.address.bytes.data(), 32);
}

// Copies rather than casts, since `p` points into a byte buffer with no promise of alignment. The
// value is taken in the host's byte order.
uint32_t bucket_load_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A reason the file cannot be used as it is; `refused` files are left alone, others are set aside.
struct ReadFailure {
  std::string message;
  // Set only for a version newer than this code reads, so that data another build can still use is
  // not renamed away.
  bool refused = false;
};

// Drops the records of `content` (a file that holds none) and keeps the room of its vectors.
void drop_records(BucketFileContent& content) {
  content.records.clear();
  content.sorted_index.clear();
}

// Empties `content` and keeps the room of its vectors.
void empty_content(BucketFileContent& content) {
  drop_records(content);
  content.version = 0;
}

// Sorts versions three ways: 4 and 5 are read, 6 to 0xFFFE are refused as newer, and everything
// else counts as damage. So 7 leaves the file where it is, while 3 or 0x10000 gets it set aside.
std::expected<void, ReadFailure> check_version(uint32_t version) {
  if (version >= 6 && version <= 0xFFFE) {
    return std::unexpected(ReadFailure{
        fmt::format("Incompatible store version {} encountered, please update your client to the latest version",
                    version),
        true});
  }
  if (version != 4 && version != 5) return std::unexpected(ReadFailure{fmt::format("invalid store version {}", version)});
  return {};
}

// Whether the file of `size` bytes holds the records its header counts: a header alone is an empty
// bucket whatever its count, and a record cut short is damage.
std::expected<bool, ReadFailure> check_count(uint64_t size, uint32_t count, std::string_view path) {
  // `size` must be at least the header size, or the subtraction wraps; both callers make sure of
  // that first.
  if (size == kBucketHeaderSize || (size - kBucketHeaderSize < kImmutableRecordBytes && count == 0)) return false;
  // Whole records only. If the header counts 3 and the third is cut short, this gives 2 and the
  // file is rejected; a count of 0 over one or more whole records is rejected too.
  uint64_t expected = (size - kBucketHeaderSize) / kImmutableRecordBytes;
  if (count != static_cast<uint32_t>(expected)) {
    return std::unexpected(ReadFailure{fmt::format(
        "bad index file, unexpected count {} when expecting {} for index file {}", count, expected, path)});
  }
  return true;
}

// Proves that the index is a permutation of the record numbers: it has as many entries as there
// are records, each in range and none repeated. With 3 records {2, 0, 1} passes and {2, 0, 2}
// fails at its last entry. Lookups index `records` with these numbers unchecked, so this has to
// run before the content is used. Key order is not checked.
std::expected<void, ReadFailure> check_sorted_index(const BucketFileContent& content) {
  const auto count = static_cast<uint32_t>(content.records.size());
  std::vector<bool> seen(count, false);
  for (uint32_t number : content.sorted_index) {
    if (number >= count || seen[number]) {
      return std::unexpected(ReadFailure{fmt::format("sorted index names record {} of {} twice or out of range",
                                                     number, count)});
    }
    seen[number] = true;
  }
  return {};
}

// Sizes the vectors of `content` for `count` records that a read then writes over. The records
// they hold already stay as they are instead of being cleared and zeroed again: a reader that
// searches one bucket file after another in the same buffers writes each record's bytes once, with
// the read, and only a file larger than the last grows them.
void size_for_read(BucketFileContent& content, size_t count) {
  content.sorted_index.resize(count);
  content.records.resize(count);
}

// Fills `content` from a file of `size` bytes (a header at least, at most kWholeReadBytes) with one
// read, the records as many as the file's length holds.
std::expected<void, ReadFailure> parse_whole(int fd, uint64_t size, std::string_view path,
                                             BucketFileContent& content) {
  // The count comes from the file's length because the header arrives in the same read as the
  // records; `check_count` compares the two afterwards.
  const uint64_t count = (size - kBucketHeaderSize) / kImmutableRecordBytes;
  uint32_t header[4];
  size_for_read(content, count);
  // The parts follow the file's layout: header, index, records. Records land directly in the
  // structs, so the memory layout of `ImmutableStoreEntry` is also the file format.
  iovec parts[3] = {{header, sizeof header},
                    {content.sorted_index.data(), 4 * count},
                    {content.records.data(), sizeof(ImmutableStoreEntry) * count}};
  if (int err = read_parts_exact(fd, parts, 0)) {
    return std::unexpected(ReadFailure{fmt::format("read bucket file: {}", std::strerror(err))});
  }
  content.version = header[0];
  // The vectors already hold whatever the file had, even for a version that is turned down here;
  // the caller empties them on failure.
  if (auto checked = check_version(content.version); !checked) return checked;
  auto holds = check_count(size, header[2], path);
  if (!holds) return std::unexpected(std::move(holds.error()));
  if (!*holds) {
    drop_records(content);
    return {};
  }
  return check_sorted_index(content);
}

// Fills `content`, which holds the records of an earlier read or none; on a failure what it holds is
// left for the caller to empty.
std::expected<void, ReadFailure> parse_bucket_file(int fd, std::string_view path,
                                                   BucketFileContent& content) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return std::unexpected(ReadFailure{fmt::format("read metadata: {}", std::strerror(errno))});
  }
  auto size = static_cast<uint64_t>(st.st_size);
  // A file shorter than its header takes the stepwise path below, because the count in
  // `parse_whole` would wrap on it. Files above the limit go there as well, and are read in three
  // steps.
  if (size >= kBucketHeaderSize && size <= kWholeReadBytes) return parse_whole(fd, size, path, content);
  uint8_t header[kBucketHeaderSize];
  if (int err = read_exact(fd, header, sizeof header, 0)) {
    return std::unexpected(ReadFailure{fmt::format("read header: {}", std::strerror(err))});
  }
  content.version = bucket_load_u32(header);
  if (auto checked = check_version(content.version); !checked) return checked;
  uint32_t count = bucket_load_u32(header + 8);
  // Checked against the file's length before the vectors are sized, so a damaged count cannot ask
  // for more memory than the file accounts for.
  auto holds = check_count(size, count, path);
  if (!holds) return std::unexpected(std::move(holds.error()));
  if (!*holds) {
    drop_records(content);
    return {};
  }
  size_for_read(content, count);
  if (int err = read_exact(fd, reinterpret_cast<uint8_t*>(content.sorted_index.data()), 4ull * count,
                           kBucketHeaderSize)) {
    return std::unexpected(ReadFailure{fmt::format("read sorted index: {}", std::strerror(err))});
  }
  // The 64-bit factors matter: in 32 bits, 96 times the count would wrap from 44,739,243 records
  // on.
  if (int err = read_exact(fd, reinterpret_cast<uint8_t*>(content.records.data()), 96ull * count,
                           kBucketHeaderSize + 4ull * count)) {
    return std::unexpected(ReadFailure{fmt::format("read entries: {}", std::strerror(err))});
  }
  return check_sorted_index(content);
}

// Renames a damaged file out of the way instead of deleting it, so its bytes stay available. The
// suffix is appended to the full path, which keeps the file in its directory and the rename within
// one file system.
StoreResult<void> set_aside(const std::filesystem::path& path) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch()).count();
  std::filesystem::path aside = path;
  aside += fmt::format(".corrupt.{}", seconds);
  // A file that is already gone counts as success, since the path is free either way.
  if (::rename(path.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(with_context(io_store_error(fmt::format("renaming {}", path.string()), errno),
                                        "Failed to remove corrupt storage bucket"));
  }
  VESK_LOG_WARN(kImmutableTarget, "Kept corrupt immutable bucket file as {}", aside.string());
  return {};
}

}  // namespace

// The bucket's key order: address, then partition, then id. `bucket_lookup` narrows its range by
// the same three steps, so a change here must be made there too, and files written in the old
// order would no longer be searchable.
bool record_key_less(const ImmutableStoreEntry& a, const ImmutableStoreEntry& b) {
  if (int c = compare_address(a.address, b.address)) return c < 0;
  if (int c = compare_bytes(a.partition.data(), b.partition.data(), 16)) return c < 0;
  return compare_bytes(a.address.id.bytes.data(), b.address.id.bytes.data(), 16) < 0;
}

// Binary search that keeps the best partial match on the way. Mode 1 stops at any record with the
// address, mode 2 at any with address and partition, other modes only at the full key; with
// several candidates the one hit first is returned, not the lowest. The result holds the match,
// its position in the index (meaningless for `MatchNone`) and the lower bound. When the search
// runs out without an early return, that bound is where the key belongs in order.
BucketLookup bucket_lookup(const ImmutableBucket& bucket, const PartitionId& partition,
                           const AddressWithId& address, uint32_t mode) {
  size_t lo = 0;
  size_t hi = bucket.sorted_index.size();
  QueryMatch match = QueryMatch::MatchNone;
  size_t position = 0;
  bool seen_hash = false;
  // Without a column that fits the index, every step compares full addresses: slower, with the
  // same answer.
  const bool keyed = column_stands_for(bucket.sorted_keys, bucket.sorted_index);
  const uint64_t key = leading_key_word(address.address.bytes.data());
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    int c;
    // Differing words settle the step without touching the record; equal words prove nothing, so
    // the full address decides. This needs `leading_key_word` to order words as `compare_bytes`
    // orders the bytes.
    if (keyed && bucket.sorted_keys[mid] != key) {
      c = key < bucket.sorted_keys[mid] ? -1 : 1;
    } else {
      c = compare_address(address, bucket.records[bucket.sorted_index[mid]].address);
    }
    if (c == 0) {
      const ImmutableStoreEntry& record = bucket.records[bucket.sorted_index[mid]];
      if (mode == 1) return {QueryMatch::MatchHash, mid, lo};
      c = compare_bytes(partition.data(), record.partition.data(), 16);
      if (mode == 2) {
        if (c == 0) return {QueryMatch::MatchPartition, mid, lo};
        if (!seen_hash) position = mid;
        seen_hash = true;
      } else {
        // The match only ever improves. Take (A,P,1), (A,P,3), (B,P,1) and a search for (A,P,2):
        // step one hits index 1, setting position 1 and `MatchPartition`, and moves `hi` to 1;
        // step two hits index 0, keeps position 1 and moves `lo` to 1. The result is a partition
        // match at 1, with 1 as the insertion point.
        if (match == QueryMatch::MatchNone) {
          position = mid;
          match = QueryMatch::MatchHash;
        }
        if (c == 0) {
          if (match == QueryMatch::MatchHash) position = mid;
          c = compare_bytes(address.id.bytes.data(), record.address.id.bytes.data(), 16);
          if (c == 0) return {QueryMatch::MatchFull, mid, lo};
          match = QueryMatch::MatchPartition;
        }
      }
    }
    // `c` is never zero here, as every full tie for the mode has returned above.
    if (c > 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // Mode 2 leaves `match` untouched in the loop, so it is worked out from `seen_hash`.
  if (mode == 2) match = seen_hash ? QueryMatch::MatchHash : QueryMatch::MatchNone;
  return {match, position, lo};
}

// Appends the record and shifts only the index and key column, so existing record numbers stay
// valid. `insert_at` must be the lower bound of a lookup that ran out, with no change to the
// bucket since, or the order breaks. `record` must not lie inside `bucket.records`: growing the
// vector can move it before its last use.
void insert_record(ImmutableBucket& bucket, size_t insert_at, const ImmutableStoreEntry& record) {
  // Taken before the append, when the size equals the new record's number.
  auto number = static_cast<uint32_t>(bucket.records.size());
  make_room_for_one(bucket.records);
  bucket.records.push_back(record);
  insert_into_index(bucket.sorted_index, bucket.sorted_keys, insert_at, number, record.address.address.bytes.data());
}

// `position` counts in key order, not in `records`, and must be below the index size. The key word
// rules out most other addresses without loading the record.
bool holds_address_at(const ImmutableBucket& bucket, size_t position, const Address& address) {
  if (column_stands_for(bucket.sorted_keys, bucket.sorted_index) &&
      bucket.sorted_keys[position] != leading_key_word(address.bytes.data())) {
    return false;
  }
  return bucket.records[bucket.sorted_index[position]].address.address == address;
}

// The column is built by reading `bucket.records`, so the records the index names must be in place
// before this call.
void set_sorted_index(ImmutableBucket& bucket, std::vector<uint32_t> index) {
  bucket.sorted_index = std::move(index);
  bucket.sorted_keys = key_column(bucket.sorted_index,
                                  [&](uint32_t number) { return bucket.records[number].address.address.bytes.data(); });
}

// All three go together, since an index or column left behind would name records that no longer
// exist.
void release_bucket_items(ImmutableBucket& bucket) {
  release_storage(bucket.records, bucket.sorted_index, bucket.sorted_keys);
}

// Accepts records in any order, as a group split delivers them; they stay where they are and only
// the index is sorted.
void take_bucket_items(ImmutableBucket& bucket, std::vector<ImmutableStoreEntry> records) {
  bucket.records = std::move(records);
  set_sorted_index(bucket, key_order(bucket.records, record_key_less));
}

// Asks `drop` once per record, in key order, and copies the survivors in that order. With index
// {2, 0, 1} and record 0 dropped, the new records are old 2 and old 1, the index is {0, 1} and the
// result is 1. Record numbers held from before are then invalid.
size_t remove_records(ImmutableBucket& bucket, const std::function<bool(const ImmutableStoreEntry&)>& drop) {
  std::vector<ImmutableStoreEntry> kept;
  kept.reserve(bucket.records.size());
  for (uint32_t number : bucket.sorted_index) {
    if (!drop(bucket.records[number])) kept.push_back(bucket.records[number]);
  }
  const size_t dropped = bucket.records.size() - kept.size();
  // Nothing has been changed yet, so a pass that drops nothing leaves the bucket and its numbering
  // intact.
  if (dropped == 0) return 0;
  bucket.records = std::move(kept);
  std::vector<uint32_t> index(bucket.records.size());
  // The survivors were copied in key order, so counting up from 0 is already the sorted index.
  std::iota(index.begin(), index.end(), 0u);
  set_sorted_index(bucket, std::move(index));
  return dropped;
}

// Reuses the buffers of `content` across calls. A missing file and a damaged one that was set
// aside both succeed with no records and version 0; on an error `content` is empty as well, so
// records of an earlier read never show through.
StoreResult<void> read_bucket_file_into(const FileAt& file, BucketFileContent& content) {
  const std::string& path = file.path;
  content.version = 0;
  int fd = file.open(O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because later calls may overwrite `errno`.
    const int error = errno;
    empty_content(content);
    if (error == ENOENT) return {};
    return std::unexpected(with_context(io_store_error(fmt::format("opening {}", path), error),
                                        "Failed to deserialize storage bucket"));
  }
  auto parsed = parse_bucket_file(fd, path, content);
  ::close(fd);
  if (parsed) return {};
  empty_content(content);
  if (parsed.error().refused) {
    return std::unexpected(with_context(store_error(parsed.error().message), "Failed to deserialize storage bucket"));
  }
  VESK_LOG_WARN(kImmutableTarget, "Resetting corrupt immutable bucket {} after deserialize failure: {}. Bucket lookup state "
                        "lost; pack file payloads remain until compaction.",
                        path, parsed.error().message);
  return set_aside(std::filesystem::path(path));
}

StoreResult<BucketFileContent> read_bucket_file(const std::filesystem::path& path) {
  return read_bucket_file(FileAt::of(path));
}

// Starts with fresh vectors on each call; a caller going through many files saves allocations by
// using `read_bucket_file_into` with one buffer.
StoreResult<BucketFileContent> read_bucket_file(const FileAt& file) {
  BucketFileContent content;
  VESK_TRY_VOID(read_bucket_file_into(file, content));
  return content;
}

StoreResult<size_t> stage_bucket_file(const ImmutableBucket& bucket, uint32_t version,
                                      const std::filesystem::path& path, FileReplacements& batch) {
  // A reader derives one count from the file's length and applies it to both index and records, so
  // unequal lengths would make a file that cannot be read back.
  if (bucket.records.size() != bucket.sorted_index.size()) {
    return std::unexpected(batch.failure(store_error("Immutable store entry and index count mismatch")));
  }
  return stage_bucket_layout(batch, path, version, std::span<const uint32_t>(bucket.sorted_index),
                             std::span<const ImmutableStoreEntry>(bucket.records));
}

// A failure is only logged: the files are already renamed into place, and what is uncertain is
// whether the renames survive a crash.
void sync_bucket_directory(const std::filesystem::path& directory) {
  if (int err = sync_directory(directory)) {
    VESK_LOG_DEBUG(kImmutableTarget, "Failed to flush and sync immutable index directory: {}", std::strerror(err));
  }
}

StoreResult<void> write_bucket_file(const ImmutableBucket& bucket, uint32_t version,
                                    const std::filesystem::path& path, bool sync) {
  // A batch of one: a failed staging returns before `finish`, so its outcomes hold exactly this
  // file's at the front.
  FileReplacements batch(sync, "bucket", kBucketWriteMessages);
  VESK_TRY_VOID(stage_bucket_file(bucket, version, path, batch));
  VESK_TRY_VOID(std::move(batch.finish().front()));
  // Follows `finish`, which does the rename; a directory synced earlier would not cover it.
  if (sync) sync_bucket_directory(path.parent_path());
  return {};
}

namespace {

// Leaves out `.new` files, which are replacements not yet renamed into place.
bool is_bucket_file_name(const std::string& name) {
  return name.size() > 5 && name.starts_with("index_") && !name.ends_with(".new");
}

// The version in the header of the group's first bucket file, or none.
std::optional<uint32_t> first_bucket_version(const std::filesystem::path& group_directory) {
  std::error_code ec;
  // Directory order is unspecified, so "first" means whichever bucket file is listed first. If
  // that one cannot be opened or read, the answer is none and no other is tried.
  for (std::filesystem::directory_iterator it(group_directory, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_bucket_file_name(it->path().filename().string())) continue;
    int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    uint8_t bytes[4];
    const int err = read_exact(fd, bytes, sizeof bytes, 0);
    ::close(fd);
    if (err != 0) return std::nullopt;
    return bucket_load_u32(bytes);
  }
  return std::nullopt;
}

}  // namespace

// Samples one bucket file per group directory and stops at the first with a version below 4. A
// directory that is missing or cannot be listed gives false. `read_bucket_file_into` would treat
// such an old file as damaged and rename it, so this check is of use only before the buckets are
// read.
bool has_legacy_bucket_versions(const std::filesystem::path& index_directory) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(index_directory, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec)) continue;
    auto version = first_bucket_version(it->path());
    if (version && *version < 4) return true;
  }
  return false;
}

}  // namespace vesk::storage

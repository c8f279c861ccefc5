// One bucket of the content store's index: its records in the order they were added, their numbers
// in key order, and its bucket file (reader and writer). Not synchronised: the owning store guards
// each bucket with its reader-writer lock and serialises its file with the bucket's file lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "storage/immutable_store.h"
#include "storage/local/file_at.h"
#include "storage/local/immutable_entry.h"
#include "storage/local/local_store_error.h"
#include "storage/local/replace_file.h"

namespace vesk::storage {

inline constexpr uint32_t kBucketHeaderSize = 16;
inline constexpr uint32_t kImmutableRecordBytes = 100;  // index number and record

struct ImmutableBucket {
  std::vector<ImmutableStoreEntry> records;
  std::vector<uint32_t> sorted_index;
  bool loaded = false;
  // The key column of the records' addresses (`key_column`), kept by `insert_record` and
  // `set_sorted_index`; a bucket put together by hand without it is searched through its records.
  std::vector<uint64_t> sorted_keys{};
};

struct BucketLookup {
  QueryMatch match = QueryMatch::MatchNone;
  size_t position = 0;   // sorted-index position of the record met, when `match` is not none
  size_t insert_at = 0;  // where a record with exactly this key belongs
};

// Binary search by `mode`: 1 content address, 2 with partition, 3 (and any other) the whole key.
BucketLookup bucket_lookup(const ImmutableBucket& bucket, const PartitionId& partition,
                           const AddressWithId& address, uint32_t mode);

void insert_record(ImmutableBucket& bucket, size_t insert_at, const ImmutableStoreEntry& record);

// Whether the record at sorted-index `position` has the content address `address`.
bool holds_address_at(const ImmutableBucket& bucket, size_t position, const Address& address);

// Makes `index` the bucket's key order and builds the key column from it.
void set_sorted_index(ImmutableBucket& bucket, std::vector<uint32_t> index);

// Drops every record `drop` picks; the others stay, stored in key order under the sorted index 0, 1,
// 2, …. Returns how many went; a bucket that loses none is left as it was.
size_t remove_records(ImmutableBucket& bucket, const std::function<bool(const ImmutableStoreEntry&)>& drop);

// Orders records by content address, partition, then id.
bool record_key_less(const ImmutableStoreEntry& a, const ImmutableStoreEntry& b);

// What a group's fan-out (`split_group_buckets`) asks of a bucket: its records, the address byte that
// picks a record's bucket at a level, its storage let go (records, key order and key column), and
// the bucket made of moved records and put in key order.
inline std::vector<ImmutableStoreEntry>& bucket_items(ImmutableBucket& bucket) { return bucket.records; }
inline uint8_t bucket_choice_byte(const ImmutableStoreEntry& record) { return record.address.address.bytes[1]; }
void release_bucket_items(ImmutableBucket& bucket);
void take_bucket_items(ImmutableBucket& bucket, std::vector<ImmutableStoreEntry> records);

struct BucketFileContent {
  std::vector<ImmutableStoreEntry> records;
  std::vector<uint32_t> sorted_index;
  uint32_t version = 0;
};

// Reads a bucket file. A missing file is an empty bucket. A damaged file is renamed aside (its name
// gains ".corrupt.<seconds>") and read as empty; a file of a newer format is refused and left alone.
StoreResult<BucketFileContent> read_bucket_file(const std::filesystem::path& path);
StoreResult<BucketFileContent> read_bucket_file(const FileAt& file);

// The same into `content`, whose vectors keep their room between reads; whatever it held before is
// replaced, also when the read fails.
StoreResult<void> read_bucket_file_into(const FileAt& file, BucketFileContent& content);

// The context of every failure to write a bucket file, and the messages of a batch of bucket files.
inline constexpr std::string_view kBucketWriteFailed = "Failed to serialize storage bucket";
inline constexpr ReplaceStepMessages kBucketWriteMessages{
    .opening = {}, .pieces = {}, .syncing = {}, .renaming = {}, .context = kBucketWriteFailed};

// Replaces the bucket file with the bucket's records in `version` format; with `sync` durably.
StoreResult<void> write_bucket_file(const ImmutableBucket& bucket, uint32_t version,
                                    const std::filesystem::path& path, bool sync);

// Writes the bucket's file into `batch` (made with `kBucketWriteMessages`), which puts it in place
// when it is finished; the number of the staged file in the batch.
StoreResult<size_t> stage_bucket_file(const ImmutableBucket& bucket, uint32_t version,
                                      const std::filesystem::path& path, FileReplacements& batch);

// Syncs a group directory after bucket files were renamed into it; a failure is only logged.
void sync_bucket_directory(const std::filesystem::path& directory);

// Whether the index directory holds bucket files of the formats before version 4: the first bucket
// file of each group directory (in directory order; ".new" files skipped) is looked at. Unreadable
// directories and files count as holding none.
bool has_legacy_bucket_versions(const std::filesystem::path& index_directory);

}  // namespace vesk::storage

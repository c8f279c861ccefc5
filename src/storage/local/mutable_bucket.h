// One bucket of the local mutable store: its 80-byte entries in the order they were added, their
// numbers sorted by (key, partition), and its bucket file (reader and writer). Not synchronised: the
// owning store guards each bucket with its reader-writer lock and file lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "storage/local/file_at.h"
#include "storage/local/local_store_error.h"
#include "storage/local/replace_file.h"
#include "storage/mutable_store.h"

namespace vesk::storage {

inline constexpr uint32_t kMutableFormatVersion = 3;
inline constexpr uint32_t kMutableRecordBytes = 84;  // index number and entry

struct MutableEntry {
  PartitionId partition{};
  KeyHash key{};  // the key hash with byte 2 replaced by the key type
  MutableValue value{};
};
static_assert(sizeof(MutableEntry) == 80, "entries are stored as their in-memory bytes");

struct MutableBucket {
  std::vector<MutableEntry> entries;
  std::vector<uint32_t> index;
  bool loaded = false;
  uint32_t version = kMutableFormatVersion;
  // The key column of the entries' keys (`key_column`), kept by `insert_mutable_entry` and
  // `set_mutable_index`; a bucket put together without it is searched through its entries.
  std::vector<uint64_t> index_keys;
};

struct MutableLookup {
  bool found = false;
  size_t position = 0;   // index position of the entry found
  size_t insert_at = 0;  // where the pair belongs when not found
};

MutableLookup lookup_mutable_entry(const MutableBucket& bucket, const KeyHash& key, const PartitionId& partition);

// Adds `entry` at index position `insert_at` (a lookup's `insert_at`).
void insert_mutable_entry(MutableBucket& bucket, size_t insert_at, const MutableEntry& entry);

// Makes `index` the bucket's key order and builds the key column from it.
void set_mutable_index(MutableBucket& bucket, std::vector<uint32_t> index);

// Orders entries by key bytes, then partition bytes.
bool mutable_entry_less(const MutableEntry& a, const MutableEntry& b);

// What a group's fan-out (`split_group_buckets`) asks of a bucket: its entries, the key byte that
// picks an entry's bucket at a level, its storage let go (entries, index and key column: clearing a
// vector keeps its storage), and the bucket made of moved entries and put in key order.
inline std::vector<MutableEntry>& bucket_items(MutableBucket& bucket) { return bucket.entries; }
inline uint8_t bucket_choice_byte(const MutableEntry& entry) { return entry.key[1]; }
void release_bucket_items(MutableBucket& bucket);
void take_bucket_items(MutableBucket& bucket, std::vector<MutableEntry> entries);

// Reads a bucket file; a missing file is an empty bucket. A damaged or newer file fails the read and
// is left as it is.
StoreResult<MutableBucket> read_mutable_bucket_file(const std::filesystem::path& path);
StoreResult<MutableBucket> read_mutable_bucket_file(const FileAt& file);

// Replaces the bucket file with the bucket in `version` format; `durable` syncs file and directory.
StoreResult<void> write_mutable_bucket_file(const MutableBucket& bucket, uint32_t version,
                                            const std::filesystem::path& path, bool durable);

// The step messages of a bucket file's write, each failure also carrying `context` when given.
ReplaceStepMessages mutable_bucket_write_messages(std::string_view context = {});

// Writes the bucket's file into `batch` (made with `mutable_bucket_write_messages`), which puts it in
// place when it is finished; the number of the staged file in the batch.
StoreResult<size_t> stage_mutable_bucket_file(const MutableBucket& bucket, uint32_t version,
                                              const std::filesystem::path& path, FileReplacements& batch);

// Syncs a group directory after bucket files were renamed into it; a failure is only logged.
void sync_mutable_bucket_directory(const std::filesystem::path& directory);

}  // namespace vesk::storage

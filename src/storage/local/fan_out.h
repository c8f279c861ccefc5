// The layout shared by both local stores: 256 groups of 1 to 256 buckets, the "LVNO" level marker of a
// group, and the commit that moves a group's bucket files to a higher level so that a crash at any
// point leaves files the next opening completes. Functions here do blocking file work; thread-safe
// for distinct group directories.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/fs/unique_fd.h"
#include "storage/local/file_at.h"
#include "storage/local/local_store_error.h"
#include "storage/local/replace_file.h"

namespace vesk::storage {

inline constexpr uint32_t kLevelMagic = 0x4f4e564c;  // "LVNO"
inline constexpr uint32_t kLevelVersion = 1;
inline constexpr size_t kLevelHeaderSize = 16;

// Levels of the ladder: the only bucket counts a group can have.
bool is_valid_level(uint64_t level);

// The bucket of a key's second byte in a group of `level` buckets.
uint32_t bucket_for(uint8_t second_byte, uint64_t level);

// The next level of the ladder for a group whose fullest bucket holds `max_entries`.
uint64_t next_fan_out_level(uint64_t level, uint64_t max_entries, uint64_t threshold);

// `dir`/`name`, the text built once: the path type's own join parses the whole path again at each
// step, and an opening builds a few paths for each of its 256 groups.
std::filesystem::path path_in(const std::filesystem::path& dir, std::string_view name);

std::filesystem::path group_directory(const std::filesystem::path& root, uint8_t group);

// What one listing of a store's `index` directory shows: whether it exists, and the groups that
// have an entry there under the name group_directory gives them; and the directory, still open, for
// the store to read its groups' files through (none when it does not exist).
struct IndexListing {
  bool exists = false;
  std::bitset<256> groups;
  std::shared_ptr<const base::UniqueFd> directory;
};

// Lists `root`/index once, so that an opening looks only at the groups that are there; entries of
// other names are ignored. A missing directory lists as empty; any other failure is returned.
StoreResult<IndexListing> list_index_directory(const std::filesystem::path& root);

// What an opening finds of one group: whether its directory is there, and the level its marker records.
struct GroupOnDisk {
  bool present = false;
  std::optional<uint32_t> level;
};

// Completes a pending level move of a group the index listing shows and reads its level marker. A group
// the listing does not show has neither, and its directory is not looked at. Left-over `.new` bucket
// files stay for the group's first flush to remove. Its files are read through `index_dir`, the
// open parent of `group_dir`, when that is given (not negative).
StoreResult<GroupOnDisk> open_group_directory(const std::filesystem::path& group_dir, bool listed,
                                              int index_dir = -1);
std::filesystem::path bucket_file_path(const std::filesystem::path& root, uint8_t group, uint8_t bucket);
// Bucket `bucket` of the group at `group_dir`, read through `index_dir` as open_group_directory does.
FileAt bucket_file_at(int index_dir, const std::filesystem::path& group_dir, uint32_t bucket);
std::filesystem::path new_bucket_file_path(const std::filesystem::path& bucket_file);

// The level stored in a level header file; none when the file does not exist.
StoreResult<std::optional<uint32_t>> read_level_header(const std::filesystem::path& path);
StoreResult<std::optional<uint32_t>> read_level_header(const FileAt& file);
// Replaces the file with a header for `level`; with `sync` the file and its directory are synced.
StoreResult<void> write_level_header(const std::filesystem::path& path, uint32_t level, bool sync);

StoreResult<std::optional<uint32_t>> read_level_marker(const std::filesystem::path& group_dir);
StoreResult<void> write_level_marker(const std::filesystem::path& group_dir, uint32_t level, bool sync);
StoreResult<void> remove_pending_level(const std::filesystem::path& group_dir);

// Removes the group's leftover `.new` bucket files of an abandoned commit.
StoreResult<void> purge_new_bucket_files(const std::filesystem::path& group_dir);

// Completes a commit interrupted after its `level.pending` was written; returns the level committed,
// none when nothing was pending (then leftover `.new` files are purged).
StoreResult<std::optional<uint32_t>> recover_pending_level(const std::filesystem::path& group_dir, bool sync);

// The store-specific part of a commit.
struct NewBucketWriter {
  // The messages of the store's bucket-file writes in a commit.
  ReplaceStepMessages messages;
  // Stages bucket `bucket` into `batch` at `target` unless it holds no records and is not
  // `below_recorded`; whether it was staged. A staged bucket is clean; one that failed stays dirty.
  std::function<StoreResult<bool>(uint32_t bucket, bool below_recorded, const std::filesystem::path& target,
                                  FileReplacements& batch)>
      stage;
  // Bucket `bucket` reached its file, durably or not.
  std::function<void(uint32_t bucket, bool durable)> written;
  // Marks a bucket dirty again: its write failed, or the commit it was written for did not complete.
  std::function<void(uint32_t bucket)> mark_dirty;
  // Syncs the group directory once bucket files were renamed into it in place; reports its failure.
  std::function<void(const std::filesystem::path& group_dir)> sync_directory;
  // Runs once every bucket file of the commit has been staged, before any is synced or renamed (a
  // content store brings its payloads to disk here, so that one journal commit covers both); its
  // failure ends the commit with every staged bucket dirty again. None: nothing runs.
  std::function<StoreResult<void>()> before_renames;
};

// Moves the group at `group_dir` from `recorded_level` to `level`, first completing a commit that an
// earlier attempt left pending; `recorded_level` follows what is on disk. Durable when `sync` is set,
// and always when files of an older layout exist (recorded level not 0), because then a torn commit
// would misplace records already on disk. A group with no files yet gets its marker first and its
// bucket files in place, which no crash can leave inconsistent. The bucket files of a commit are
// written as one batch of replacements.
StoreResult<void> commit_group_level(const std::filesystem::path& group_dir, uint64_t level,
                                     uint64_t& recorded_level, bool sync, const NewBucketWriter& writer);

}  // namespace vesk::storage

// The modification-time records of working files: per repository path (letter case folded), what the
// file's metadata said when its content was last proven equal to its node's. A record vouches for the
// file only while all it holds still matches, and is written only for a file whose times were already
// old when its content was read. Kept in the repository's mutable store; a cache only, so none of these
// operations reports a failure. A record of time 0 is no record. Safe from any number of tasks at once.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"
#include "revision/scan/file_mtime_record.h"
#include "revision/util/file_stamp.h"
#include "revision/util/hashing.h"

namespace vesk::revision {

// BLAKE3-256 of "zub", "file-mtime", the 16 raw bytes of the working copy's instance id and the
// path's lower-case text. Stored data depends on it: never change it.
base::Address file_mtime_key(const base::Id16& instance_id, const RepoPath& path);
// The same key for the path's lower-case text (`RepoPath::lower`).
base::Address file_mtime_key_of_lower(const base::Id16& instance_id, std::string_view lower_path);

// `file_mtime_key_of_lower` for many paths of one working copy, with the key's leading parts, which
// are the same for every path, laid out once. `batch` hashes the keys of the paths added to it
// together, as the lookup of a directory's records wants them.
class FileMtimeKeys {
 public:
  explicit FileMtimeKeys(const base::Id16& instance_id);
  base::Address of_lower(std::string_view lower_path) const;
  PrefixHashBatch batch() const { return PrefixHashBatch(prefix_); }

 private:
  HashPrefix prefix_;
};

// The file's record; none (all zero) when there is none or it cannot be read. Called once per file by
// a scan: the arguments are borrowed for the awaited call.
asio::awaitable<FileMtimeRecord> load_file_mtime(const RepositoryRef& repository, const RepoPath& path);

// The records of many files at once, answer `i` for `keys[i]` (each a `file_mtime_key` of the
// repository) as `load_file_mtime` gives it, when the repository's local store answers without
// waiting (the record's bucket is in memory and free); none for a key whose lookup would have to
// wait, and for every key when the store is not a local one. For a scan's per-entry steps, which
// then take the awaited lookup; one call for a directory's listing, whose records lie in many
// buckets, so that their lookups overlap and each bucket is taken once.
std::vector<std::optional<FileMtimeRecord>> file_mtimes_at_hand(const RepositoryContext& repository,
                                                                std::span<const base::Address> keys);

// The same, blocking, for a caller on a blocking thread: a record whose bucket is not in memory is
// read with its bucket (so that the answer waits for no preload). Every key has its answer.
std::vector<std::optional<FileMtimeRecord>> file_mtimes_now(const RepositoryContext& repository,
                                                            std::span<const base::Address> keys);

// Records `stamp` for `path`, whose content was read from `read_started_ms` on, when the stamp is old
// enough for that (`old_enough_to_record`); does nothing without a write token, and drops a failed
// store.
asio::awaitable<void> record_file_mtime(RepositoryRef repository, RepoPath path, FileStamp stamp,
                                        int64_t read_started_ms);

// The same on a blocking thread, into a local store's memory: false, having stored nothing, when the
// store is not local (the awaited `record_file_mtime` then stores it); true otherwise, a record too
// recent to keep or a failed store dropped as there.
bool record_file_mtime_now(const RepositoryContext& repository, const RepoPath& path, FileStamp stamp,
                           int64_t read_started_ms);

// Clears the record of `path` (a file removed from the working tree); the same conditions.
asio::awaitable<void> forget_file_mtime(RepositoryRef repository, RepoPath path);

// Reads every bucket of the repository's local key-value store into memory, with blocking jobs that
// share out its groups, more of them the longer its loading takes; for a scan of the whole tree,
// which looks up the record of every file, so that its lookups are answered from memory instead of
// each waiting for its bucket file to be read. A bucket that cannot be read is left to the lookup, which fails as before. While a preload
// of the same store runs (one `start_file_mtime_preload` started), waits for that one instead of
// loading again. Does nothing for any other store.
asio::awaitable<void> preload_file_mtimes(const RepositoryRef& repository);

// Starts that preload of `store` in the background and returns at once, unless one runs already: for
// the opening of a repository whose call will scan the whole tree, so that the buckets are read
// beside the rest of the opening and the call's first steps, whose lookups of the store then find
// theirs in memory. Returns the signal of the preload started or already running, raised once it has
// ended (whichever way it ends); none for any other store. The preload keeps the store alive until it
// ends; nothing waits for it but a later preload of the store, the scan whose repository context
// carries its signal, and the runtime's shutdown.
std::shared_ptr<MtimesLoaded> start_file_mtime_preload(const MutableStoreHandle& store);

struct FileMtimeEntry {
  base::Address key;  // `file_mtime_key` of a written file's path
  FileMtimeRecord record;
};

// A list of records that gives back its memory from the front as it is taken apart: a commit's
// list can hold a million records.
using FileMtimeEntries = std::deque<FileMtimeEntry>;

// Stores the records into `store` under `repository_id` in one batch, in list order, one bucket at
// a time; a failed record is dropped and the others are still stored. The writer has kept only
// records that are `old_enough_to_record`. A local store gets them as
// one list, each record leaving `entries` as it joins that list, so that they are never held twice.
asio::awaitable<void> finish_state_scan_entry(FileMtimeEntries entries, MutableStoreHandle store,
                                              base::Id16 repository_id);

}  // namespace vesk::revision

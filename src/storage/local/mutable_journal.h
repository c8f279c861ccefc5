// The changes of a local mutable store that its bucket files may not hold yet, and the journal file
// that makes a flush all or nothing: a flush writes the changes it is about to write into the
// journal (a whole-file replacement, so it is complete or absent) before any bucket file, and
// removes the journal once every bucket is written. A flush cut short (the process killed between
// two bucket files) leaves the journal, and the next opening applies it again; so a store never
// shows some of the values one flush wrote without the others. Thread-safe.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "storage/local/local_store_error.h"
#include "storage/local/mutable_bucket.h"

namespace vesk::storage {

class MutableJournal {
 public:
  // Remembers the value `entry` holds now (its key is the stored key, with the key type in byte 2).
  void note(const MutableEntry& entry);
  // Every change noted and not yet settled.
  std::vector<MutableEntry> pending() const;
  // Forgets the changes of `written` whose value has not changed since; true when none is left.
  bool settle(const std::vector<MutableEntry>& written);

 private:
  using Key = std::pair<KeyHash, PartitionId>;
  mutable std::mutex mutex_;
  std::map<Key, MutableValue> changes_;
};

// The journal file of the store whose `mutable` directory is `root`.
std::filesystem::path journal_path(const std::filesystem::path& root);

// Replaces the journal with `entries`; with `sync` it reaches stable storage before it is in place.
StoreResult<void> write_journal(const std::filesystem::path& root, const std::vector<MutableEntry>& entries,
                                bool sync);

// The entries of the journal; none when there is no journal. A damaged journal gives an empty list:
// a journal is put in place whole, so only a system crash of a flush without sync damages one, and
// that flush had no order to keep.
std::optional<std::vector<MutableEntry>> read_journal(const std::filesystem::path& root);

// Removes the journal; with `sync` the removal reaches stable storage.
StoreResult<void> remove_journal(const std::filesystem::path& root, bool sync);

}  // namespace vesk::storage

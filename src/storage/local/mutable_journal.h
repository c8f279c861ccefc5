// The changes of a local mutable store that its bucket files may not hold yet, and the journal file
// that makes a flush all or nothing: a flush of more than one bucket file writes the changes it is
// about to write into the journal (a whole-file replacement, so it is complete or absent) before any
// bucket file, and removes the journal once every bucket is written. A flush cut short (the process
// killed between two bucket files) leaves the journal, and the next opening applies it again; so a
// store never shows some of the values one flush wrote without the others. A flush of one bucket
// file needs no journal: that file's rename puts all of its values in place at once. Thread-safe.
//
// A commit can note a million changes before its flush, so the changes are kept compact: the
// entries themselves in fixed-size chunks that only grow at their end, found by key through an
// open-addressing table of entry numbers. A newer value for a key is a new entry that retires the
// older one; retired entries are dropped once they outnumber the current ones. The changes a flush
// takes share the chunks instead of copying them.
#pragma once

#include <bitset>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "storage/local/local_store_error.h"
#include "storage/local/mutable_bucket.h"

namespace vesk::storage {

// The entries of a journal at one moment, each key once with its latest value, in the order their
// values were noted. Shares the journal's chunks: entries already noted never change.
class MutableJournalChanges {
 public:
  size_t size() const { return current_; }
  bool empty() const { return current_ == 0; }
  // The entries as runs that lie back to back in memory.
  std::vector<std::span<const MutableEntry>> runs() const;
  // Calls `visit(entry)` for every entry, in order.
  template <class Visit>
  void for_each(Visit visit) const {
    for (std::span<const MutableEntry> run : runs()) {
      for (const MutableEntry& entry : run) visit(entry);
    }
  }

 private:
  friend class MutableJournal;
  std::vector<std::shared_ptr<const MutableEntry[]>> chunks_;
  std::vector<uint64_t> retired_;  // one bit per entry number
  size_t count_ = 0;               // entry numbers in use, retired ones included
  size_t current_ = 0;
};

class MutableJournal {
 public:
  static constexpr size_t kChunkEntries = 512;

  // Remembers the value `entry` holds now (its key is the stored key, with the key type in byte 2).
  void note(const MutableEntry& entry);
  // Every change noted and not yet settled.
  MutableJournalChanges pending() const;
  // Forgets the changes of `written` whose value has not changed since; true when none is left.
  bool settle(const MutableJournalChanges& written) { return settle_groups(written, std::bitset<256>().set()); }
  // The same for the changes of `written` in `groups` (their keys' first byte) alone, whose bucket
  // files a flush of just those groups has written.
  bool settle_groups(const MutableJournalChanges& written, const std::bitset<256>& groups);

 private:
  static constexpr uint32_t kFree = UINT32_MAX;
  using Chunk = std::shared_ptr<MutableEntry[]>;

  const MutableEntry& entry(uint32_t number) const;
  bool retired(uint32_t number) const;
  // The table cell holding the entry of (key, partition), or the free cell where it belongs.
  size_t cell_of(const KeyHash& key, const PartitionId& partition) const;
  size_t home_cell(const MutableEntry& entry) const;
  uint32_t append(const MutableEntry& entry);
  void retire(uint32_t number);
  void free_cell(size_t cell);
  void grow_table();
  // Keeps the current entries only, renumbered; drops everything when none is left.
  void drop_retired();

  mutable std::mutex mutex_;
  std::vector<Chunk> chunks_;
  std::vector<uint64_t> retired_;
  size_t count_ = 0;
  size_t current_ = 0;
  std::vector<uint32_t> table_;  // entry numbers; a power-of-two size, at most 70% in use
};

// The journal file of the store whose `mutable` directory is `root`.
std::filesystem::path journal_path(const std::filesystem::path& root);

// Replaces the journal with `changes`; with `sync` it reaches stable storage before it is in place.
StoreResult<void> write_journal(const std::filesystem::path& root, const MutableJournalChanges& changes, bool sync);

// The entries of the journal; none when there is no journal. A damaged journal gives an empty list:
// a journal is put in place whole, so only a system crash of a flush without sync damages one, and
// that flush had no order to keep.
std::optional<std::vector<MutableEntry>> read_journal(const std::filesystem::path& root);

// Removes the journal; with `sync` the removal reaches stable storage.
StoreResult<void> remove_journal(const std::filesystem::path& root, bool sync);

}  // namespace vesk::storage

/*
 * Holds the latest noted value of each key in memory and moves such a set to and from the journal
 * file. `note` appends an entry and points its table cell at the new number; `pending` takes a
 * snapshot for `write_journal`, and `settle` later drops what that snapshot held if the values
 * still match. These three take the mutex, and the private helpers rely on their caller holding
 * it. The file functions share no state with the class.
 */
#include "storage/local/mutable_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "base/log/log.h"
#include "storage/local/replace_file.h"
#include "storage/local/store_log.h"

namespace vesk::storage {
namespace {

constexpr uint32_t kJournalMagic = 0x4c4e4a4d;  // "MJNL"
constexpr uint32_t kJournalVersion = 1;
constexpr size_t kJournalHeaderSize = 16;

// Written and read as its in-memory bytes; the default values are also what `read_journal` expects
// to find.
struct JournalHeader {
  uint32_t magic = kJournalMagic;
  uint32_t version = kJournalVersion;
  uint64_t count = 0;
};
static_assert(sizeof(JournalHeader) == kJournalHeaderSize);

}  // namespace

namespace {

bool bit_set(const std::vector<uint64_t>& bits, size_t n) { return ((bits[n / 64] >> (n % 64)) & 1) != 0; }

uint64_t word_at(const uint8_t* bytes) {
  uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Keys are hashes already; the mix spreads the partition in as well.
uint64_t key_hash(const KeyHash& key, const PartitionId& partition) {
  // Bytes 0 to 7 of the key stay out of the hash, so one key under two key types (byte 2) starts
  // at the same cell and only `same_key` tells them apart.
  uint64_t h = word_at(key.data() + 8) ^ (word_at(partition.data()) * 0x9E3779B97F4A7C15ull);
  h ^= word_at(key.data() + 16);
  h *= 0xff51afd7ed558ccdull;
  return h ^ (h >> 32);
}

bool same_key(const MutableEntry& a, const KeyHash& key, const PartitionId& partition) {
  return a.key == key && a.partition == partition;
}

}  // namespace

// Retired entries and chunk ends cut the runs: with 600 numbers in use and number 3 retired, the
// runs hold 3, 508 and 88 entries.
std::vector<std::span<const MutableEntry>> MutableJournalChanges::runs() const {
  std::vector<std::span<const MutableEntry>> out;
  size_t number = 0;
  for (const auto& chunk : chunks_) {
    const size_t end = std::min(count_, number + MutableJournal::kChunkEntries);
    size_t run_start = number;
    for (; number < end; ++number) {
      if (!bit_set(retired_, number)) continue;
      if (number > run_start) out.emplace_back(chunk.get() + (run_start % MutableJournal::kChunkEntries), number - run_start);
      run_start = number + 1;
    }
    if (end > run_start) out.emplace_back(chunk.get() + (run_start % MutableJournal::kChunkEntries), end - run_start);
  }
  return out;
}

const MutableEntry& MutableJournal::entry(uint32_t number) const {
  return chunks_[number / kChunkEntries][number % kChunkEntries];
}

bool MutableJournal::retired(uint32_t number) const { return bit_set(retired_, number); }

size_t MutableJournal::home_cell(const MutableEntry& e) const {
  return key_hash(e.key, e.partition) & (table_.size() - 1);
}

// The probe ends only at a match or a free cell, so the table must be non-empty and must not fill
// up; `note` grows it before calling this.
size_t MutableJournal::cell_of(const KeyHash& key, const PartitionId& partition) const {
  const size_t mask = table_.size() - 1;
  size_t cell = key_hash(key, partition) & mask;
  while (table_[cell] != kFree && !same_key(entry(table_[cell]), key, partition)) cell = (cell + 1) & mask;
  return cell;
}

uint32_t MutableJournal::append(const MutableEntry& e) {
  // A chunk is not reallocated, so a snapshot's pointers stay good while entries are added behind
  // its count.
  if (count_ % kChunkEntries == 0) chunks_.push_back(Chunk(new MutableEntry[kChunkEntries]));
  if (count_ % 64 == 0) retired_.push_back(0);
  chunks_.back()[count_ % kChunkEntries] = e;
  ++current_;
  return static_cast<uint32_t>(count_++);
}

// Only the bit and the count change here. The caller deals with the table cell, and must retire a
// number once only, or `current_` drops too far.
void MutableJournal::retire(uint32_t number) {
  retired_[number / 64] |= uint64_t{1} << (number % 64);
  --current_;
}

// Linear probing without markers: the entries after a freed cell that no longer reach their home
// cell through it move back into it.
void MutableJournal::free_cell(size_t cell) {
  const size_t mask = table_.size() - 1;
  size_t next = cell;
  for (;;) {
    next = (next + 1) & mask;
    if (table_[next] == kFree) break;
    const size_t home = home_cell(entry(table_[next]));
    // True when the entry's home lies in the circular range after the hole, up to `next`. With the
    // hole at 62 of 64 and the entry at 1, home 63 stays, while home 62 moves into the hole and
    // cell 1 becomes the new hole.
    const bool reaches = cell <= next ? (home > cell && home <= next) : (home > cell || home <= next);
    if (reaches) continue;
    table_[cell] = table_[next];
    cell = next;
  }
  table_[cell] = kFree;
}

void MutableJournal::grow_table() {
  std::vector<uint32_t> old = std::move(table_);
  table_.assign(std::max<size_t>(64, old.size() * 2), kFree);
  for (uint32_t number : old) {
    if (number != kFree) table_[cell_of(entry(number).key, entry(number).partition)] = number;
  }
}

void MutableJournal::drop_retired() {
  // Survivors are copied into new chunks, not moved within the old ones, because a snapshot may
  // still be reading those.
  std::vector<Chunk> old_chunks = std::move(chunks_);
  std::vector<uint64_t> old_retired = std::move(retired_);
  const size_t old_count = count_;
  chunks_.clear();
  retired_.clear();
  count_ = 0;
  current_ = 0;
  std::fill(table_.begin(), table_.end(), kFree);
  for (size_t n = 0; n < old_count; ++n) {
    if (bit_set(old_retired, n)) continue;
    const MutableEntry& e = old_chunks[n / kChunkEntries][n % kChunkEntries];
    table_[cell_of(e.key, e.partition)] = append(e);
    if (n % kChunkEntries == kChunkEntries - 1) old_chunks[n / kChunkEntries].reset();
  }
  // An empty table is how `settle_groups` knows that nothing is noted.
  if (current_ == 0) table_.clear();
}

void MutableJournal::note(const MutableEntry& e) {
  std::lock_guard lock(mutex_);
  // A table of 64 cells takes 44 entries and doubles at the next note; an empty one grows to 64,
  // as 10 > 0.
  if ((current_ + 1) * 10 > table_.size() * 7) grow_table();
  const size_t cell = cell_of(e.key, e.partition);
  if (table_[cell] != kFree) retire(table_[cell]);
  table_[cell] = append(e);
  // The floor of 4096 keeps a small journal from being copied every few notes.
  if (count_ - current_ > std::max<size_t>(current_, 4096)) drop_retired();
}

MutableJournalChanges MutableJournal::pending() const {
  std::lock_guard lock(mutex_);
  MutableJournalChanges changes;
  changes.chunks_.assign(chunks_.begin(), chunks_.end());
  changes.retired_ = retired_;
  changes.count_ = count_;
  changes.current_ = current_;
  return changes;
}

bool MutableJournal::settle_groups(const MutableJournalChanges& written, const std::bitset<256>& groups) {
  std::lock_guard lock(mutex_);
  if (table_.empty()) return true;
  written.for_each([&](const MutableEntry& e) {
    if (!groups.test(e.key[0])) return;
    const size_t cell = cell_of(e.key, e.partition);
    // Values are compared rather than entry numbers, which `drop_retired` may have changed since
    // the snapshot; a newer value stays pending.
    if (table_[cell] == kFree || entry(table_[cell]).value != e.value) return;
    // The number must be read from the cell before `free_cell` overwrites it.
    retire(table_[cell]);
    free_cell(cell);
  });
  if (current_ == 0 || count_ - current_ > current_) drop_retired();
  return current_ == 0;
}

std::filesystem::path journal_path(const std::filesystem::path& root) { return root / "journal"; }

StoreResult<void> write_journal(const std::filesystem::path& root, const MutableJournalChanges& changes, bool sync) {
  JournalHeader header;
  header.count = changes.size();
  std::vector<std::span<const uint8_t>> pieces{std::span(reinterpret_cast<const uint8_t*>(&header), sizeof header)};
  for (std::span<const MutableEntry> run : changes.runs()) {
    pieces.emplace_back(reinterpret_cast<const uint8_t*>(run.data()), run.size_bytes());
  }
  VESK_TRY_VOID(replace_file(journal_path(root), pieces, sync, "mutable_journal"));
  // The new name is made durable by syncing the directory that holds it.
  if (sync) {
    if (int err = sync_directory(root)) return std::unexpected(io_store_error("syncing mutable store directory", err));
  }
  return {};
}

std::optional<std::vector<MutableEntry>> read_journal(const std::filesystem::path& root) {
  const std::filesystem::path path = journal_path(root);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<MutableEntry> entries;
  struct stat st {};
  JournalHeader header;
  const bool sized = ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= kJournalHeaderSize &&
                     read_exact(fd, reinterpret_cast<uint8_t*>(&header), sizeof header, 0) == 0;
  const uint64_t size = sized ? static_cast<uint64_t>(st.st_size) : 0;
  // Three entries need 16 + 240 = 256 bytes. Tying the count to the file size also bounds the
  // `resize` below.
  const bool whole = sized && header.magic == kJournalMagic && header.version == kJournalVersion &&
                     (size - kJournalHeaderSize) % sizeof(MutableEntry) == 0 &&
                     (size - kJournalHeaderSize) / sizeof(MutableEntry) == header.count;
  if (whole) {
    entries.resize(header.count);
    if (read_exact(fd, reinterpret_cast<uint8_t*>(entries.data()), entries.size() * sizeof(MutableEntry),
                   kJournalHeaderSize) != 0) {
      entries.clear();
    }
  } else {
    VESK_LOG_WARN(kMutableTarget, "Ignoring damaged mutable store journal {}", path.string());
  }
  ::close(fd);
  return entries;
}

StoreResult<void> remove_journal(const std::filesystem::path& root, bool sync) {
  const std::filesystem::path path = journal_path(root);
  // A journal already gone counts as removed, so the call can be repeated.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(io_store_error("removing " + path.string(), errno));
  }
  if (sync) {
    if (int err = sync_directory(root)) return std::unexpected(io_store_error("syncing mutable store directory", err));
  }
  return {};
}

}  // namespace vesk::storage

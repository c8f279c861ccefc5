// The key-value store's journal of unwritten changes: checked against a plain map of the same
// changes through long runs of notes and settles, so that lookups after many removals, retired
// entries being dropped, and changes noted while a flush is under way all keep the latest value of
// every key.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "storage/local/mutable_journal.h"

namespace vesk::storage {
namespace {

using Key = std::pair<KeyHash, PartitionId>;
using Model = std::map<Key, MutableValue>;

MutableEntry entry_of(uint32_t key_number, uint8_t partition_number, uint32_t value) {
  MutableEntry entry;
  // Keys that differ only in the bytes the table does not hash collide on purpose.
  entry.key[0] = static_cast<uint8_t>(key_number);
  entry.key[1] = static_cast<uint8_t>(key_number >> 8);
  entry.key[30] = static_cast<uint8_t>(key_number >> 16);
  entry.key[8] = static_cast<uint8_t>(key_number % 1024);
  entry.key[9] = static_cast<uint8_t>((key_number % 1024) >> 8);
  entry.partition[15] = partition_number;
  entry.value[0] = static_cast<uint8_t>(value);
  entry.value[31] = static_cast<uint8_t>(value >> 8);
  return entry;
}

Model model_of(const MutableJournalChanges& changes) {
  Model seen;
  changes.for_each([&](const MutableEntry& e) {
    EXPECT_TRUE(seen.emplace(Key{e.key, e.partition}, e.value).second) << "a key is listed twice";
  });
  EXPECT_EQ(seen.size(), changes.size());
  return seen;
}

// Forgets from `model` what a settle of `written` forgets: the keys whose value is still the one written.
void settle_model(Model& model, const Model& written) {
  for (const auto& [key, value] : written) {
    auto it = model.find(key);
    if (it != model.end() && it->second == value) model.erase(it);
  }
}

struct JournalRun {
  const char* name;
  uint32_t keys;       // distinct keys the notes draw from
  uint32_t notes;      // notes between two flushes
  uint32_t flushes;
  uint32_t late_notes; // notes made after a flush took its changes and before it settled
};

TEST(MutableJournal, KeepsTheLatestValueOfEveryKeyThroughNotesAndSettles) {
  const JournalRun runs[] = {
      {"few keys noted over and over, so retired entries pile up", 50, 20000, 4, 0},
      {"many keys, each flush settling everything", 30000, 40000, 3, 0},
      {"changes noted while each flush is under way", 5000, 8000, 6, 3000},
      {"a flush of nothing new after one that settled all", 200, 0, 2, 0},
  };
  for (const JournalRun& run : runs) {
    SCOPED_TRACE(run.name);
    std::mt19937 random(7);
    MutableJournal journal;
    Model model;
    uint32_t value = 1;
    auto note = [&] {
      const MutableEntry e = entry_of(random() % run.keys, static_cast<uint8_t>(random() % 3), value++);
      journal.note(e);
      model[Key{e.key, e.partition}] = e.value;
    };
    for (uint32_t flush = 0; flush < run.flushes; ++flush) {
      for (uint32_t n = 0; n < run.notes; ++n) note();
      const MutableJournalChanges taken = journal.pending();
      const Model written = model_of(taken);
      ASSERT_EQ(written, model);
      for (uint32_t n = 0; n < run.late_notes; ++n) note();
      EXPECT_EQ(model_of(taken), written) << "later notes changed the changes a flush took";
      settle_model(model, written);
      EXPECT_EQ(journal.settle(taken), model.empty());
      ASSERT_EQ(model_of(journal.pending()), model);
    }
  }
}

TEST(MutableJournal, AFlushThatFailsLeavesEveryChangeForTheNext) {
  MutableJournal journal;
  for (uint32_t n = 0; n < 3000; ++n) journal.note(entry_of(n, 1, n));
  const Model before = model_of(journal.pending());
  // The failed flush does not settle; the next one sees the same changes and one newer value.
  journal.note(entry_of(5, 1, 99999));
  const MutableJournalChanges retried = journal.pending();
  Model expected = before;
  expected[Key{entry_of(5, 1, 0).key, entry_of(5, 1, 0).partition}] = entry_of(5, 1, 99999).value;
  EXPECT_EQ(model_of(retried), expected);
  EXPECT_TRUE(journal.settle(retried));
  EXPECT_TRUE(journal.pending().empty());
}

}  // namespace
}  // namespace vesk::storage

#include "storage/local/group_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bitset>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vesk::storage {
namespace {

struct Numbered {
  uint8_t number = 0;
};

GroupTable<Numbered>::Maker counting_maker(std::atomic<int>& made) {
  return [&made](uint8_t number) {
    ++made;
    return std::make_unique<Numbered>(Numbered{number});
  };
}

TEST(GroupTable, PlacedGroupsAndGroupsMadeOnFirstUseAreWalkedInOrder) {
  std::atomic<int> made{0};
  GroupTable<Numbered> table;
  table.place(200, std::make_unique<Numbered>(Numbered{200}));
  table.set_maker(counting_maker(made));
  EXPECT_EQ(table.find(3), nullptr);
  Numbered* third = table.at_hand(3);
  EXPECT_EQ(third->number, 3);
  EXPECT_EQ(table.at_hand(3), third);  // the second use finds the first one's group
  EXPECT_EQ(table.find(3), third);
  EXPECT_EQ(*table.get(3), third);
  EXPECT_EQ(table.at_hand(200)->number, 200);
  EXPECT_EQ(made.load(), 1);
  std::vector<uint8_t> walked;
  for (const Numbered* group : table.made()) walked.push_back(group->number);
  EXPECT_EQ(walked, (std::vector<uint8_t>{3, 200}));
}

// What each of `kThreads` threads gets from `use(t)` when all of them start it at once.
constexpr int kThreads = 8;
std::vector<Numbered*> race(const std::function<Numbered*(int)>& use) {
  std::atomic<int> ready{0};
  std::vector<Numbered*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready.load() < kThreads) {
      }
      seen[t] = use(t);
    });
  }
  for (auto& thread : threads) thread.join();
  return seen;
}

TEST(GroupTable, RacingFirstUsersAgreeOnOneGroup) {
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> made{0};
    GroupTable<Numbered> table;
    table.set_maker(counting_maker(made));
    for (Numbered* group : race([&](int) { return table.at_hand(42); })) ASSERT_EQ(group, table.find(42)) << round;
    ASSERT_EQ(table.made().size(), 1u) << round;
  }
}

// An opener that counts its calls and fails for the numbers in `failing` while `fail` is set.
GroupTable<Numbered>::Opener counting_opener(std::atomic<int>& opened, const std::atomic<bool>& fail,
                                             std::bitset<256> failing = {}) {
  return [&opened, &fail, failing](uint8_t number) -> StoreResult<std::unique_ptr<Numbered>> {
    ++opened;
    if (fail.load() && failing.test(number)) return std::unexpected(store_error("cannot read group"));
    return std::make_unique<Numbered>(Numbered{number});
  };
}

// A group on disk is not at hand and not walked until something opens it; the groups not on disk
// are still made without it.
TEST(GroupTable, GroupsOnDiskAreOpenedOnlyByBlockingUse) {
  std::atomic<int> made{0};
  std::atomic<int> opened{0};
  const std::atomic<bool> fail{false};
  GroupTable<Numbered> table;
  table.set_maker(counting_maker(made));
  std::bitset<256> on_disk;
  on_disk.set(7).set(9);
  table.defer(on_disk, counting_opener(opened, fail));
  EXPECT_EQ(table.at_hand(7), nullptr);
  EXPECT_TRUE(table.unopened(7));
  EXPECT_TRUE(table.made().empty());
  EXPECT_EQ(*table.existing(8), nullptr);  // neither made nor on disk: holds nothing
  EXPECT_EQ(opened.load(), 0);
  Numbered* seventh = *table.get(7);
  EXPECT_EQ(seventh->number, 7);
  EXPECT_EQ(table.at_hand(7), seventh);
  EXPECT_FALSE(table.unopened(7));
  EXPECT_EQ((*table.existing(9))->number, 9);
  EXPECT_EQ(table.at_hand(8)->number, 8);
  EXPECT_EQ(opened.load(), 2);
  EXPECT_EQ(made.load(), 1);
}

// A failed opening is reported to its user and leaves the group unopened, so that a later use
// retries; a walk over every group opens the others and reports the first failure.
TEST(GroupTable, FailedOpeningIsReportedAndRetried) {
  std::atomic<int> made{0};
  std::atomic<int> opened{0};
  std::atomic<bool> fail{true};
  GroupTable<Numbered> table;
  table.set_maker(counting_maker(made));
  std::bitset<256> on_disk;
  on_disk.set(1).set(2).set(3);
  std::bitset<256> failing;
  failing.set(2);
  table.defer(on_disk, counting_opener(opened, fail, failing));
  auto first = table.get(2);
  ASSERT_FALSE(first);
  EXPECT_NE(describe(first.error()).find("cannot read group"), std::string::npos);
  EXPECT_TRUE(table.unopened(2));
  std::optional<StoreError> failure;
  std::vector<uint8_t> walked;
  for (const Numbered* group : table.every_group(&failure)) walked.push_back(group->number);
  EXPECT_EQ(walked, (std::vector<uint8_t>{1, 3}));
  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(describe(*failure).find("cannot read group"), std::string::npos);
  fail.store(false);
  ASSERT_TRUE(table.get(2));
  EXPECT_EQ(table.every_group().size(), 3u);
  EXPECT_EQ(made.load(), 0);
}

TEST(GroupTable, RacingFirstUsersOfAGroupOnDiskShareOneOpening) {
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> made{0};
    std::atomic<int> opened{0};
    const std::atomic<bool> fail{false};
    GroupTable<Numbered> table;
    table.set_maker(counting_maker(made));
    std::bitset<256> on_disk;
    on_disk.set(42);
    table.defer(on_disk, counting_opener(opened, fail));
    const auto seen = race([&](int t) { return t % 2 == 0 ? *table.get(42) : *table.existing(42); });
    for (Numbered* group : seen) ASSERT_EQ(group, table.find(42)) << round;
    ASSERT_EQ(opened.load(), 1) << round;
    ASSERT_EQ(made.load(), 0) << round;
  }
}

}  // namespace
}  // namespace vesk::storage

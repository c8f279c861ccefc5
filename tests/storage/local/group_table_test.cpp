#include "storage/local/group_table.h"

#include <gtest/gtest.h>

#include <atomic>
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
  Numbered* third = table[3];
  EXPECT_EQ(third->number, 3);
  EXPECT_EQ(table[3], third);  // the second use finds the first one's group
  EXPECT_EQ(table.find(3), third);
  EXPECT_EQ(table[200]->number, 200);
  EXPECT_EQ(made.load(), 1);
  std::vector<uint8_t> walked;
  for (const Numbered* group : table.made()) walked.push_back(group->number);
  EXPECT_EQ(walked, (std::vector<uint8_t>{3, 200}));
}

TEST(GroupTable, RacingFirstUsersAgreeOnOneGroup) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> made{0};
    GroupTable<Numbered> table;
    table.set_maker(counting_maker(made));
    std::atomic<int> ready{0};
    std::vector<Numbered*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ++ready;
        while (ready.load() < kThreads) {
        }
        seen[t] = table[42];
      });
    }
    for (auto& thread : threads) thread.join();
    for (Numbered* group : seen) ASSERT_EQ(group, table.find(42)) << round;
    ASSERT_EQ(table.made().size(), 1u) << round;
  }
}

}  // namespace
}  // namespace vesk::storage

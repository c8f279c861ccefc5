/*
 * Drives a RingQueue through the steps that are hard to get right in a ring: growth while the
 * items wrap, removal from the middle, and release of emptied slots. The contents helper reads a
 * queue by index from front to back, so a comparison checks both the items and their order. Fixed
 * cases come first, then a long random run compared with a std::deque, then reference counts that
 * show when an item is let go.
 */
#include "base/runtime/wait_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <random>
#include <vector>

namespace vesk::base::detail {
namespace {

std::vector<int> contents(RingQueue<int>& line) {
  std::vector<int> out;
  for (size_t i = 0; i < line.size(); ++i) out.push_back(line[i]);
  return out;
}

TEST(RingQueue, KeepsArrivalOrderThroughWrapsAndGrowth) {
  RingQueue<int> line;
  EXPECT_TRUE(line.empty());
  // Pops before pushes move the front round the ring, so that a growth happens with the items
  // wrapped past its end.
  for (int i = 0; i < 3; ++i) line.push_back(i);
  line.pop_front();
  line.pop_front();
  // After two pops only the item 2 is left, so these nine pushes make ten items, 2 to 11, which
  // start away from the first slot.
  for (int i = 3; i < 12; ++i) line.push_back(i);
  EXPECT_EQ(contents(line), (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(line.front(), 2);
  line.clear();
  EXPECT_TRUE(line.empty());
  // A cleared queue must still take items: no old item may show up before the 42.
  line.push_back(42);
  EXPECT_EQ(contents(line), std::vector<int>{42});
}

TEST(RingQueue, EraseTakesOutTheFirstEqualItemAndKeepsTheOthersInOrder) {
  struct Case {
    const char* what;
    std::vector<int> before;
    int erased;
    bool found;
    std::vector<int> after;
  };
  const Case cases[] = {
      {"the front", {1, 2, 3}, 1, true, {2, 3}},
      {"the back", {1, 2, 3}, 3, true, {1, 2}},
      {"the middle", {1, 2, 3, 4, 5}, 3, true, {1, 2, 4, 5}},
      {"only the first of equal items", {7, 1, 7}, 7, true, {1, 7}},
      {"the only item", {9}, 9, true, {}},
      {"an item not in the line", {1, 2}, 5, false, {1, 2}},
      {"from an empty line", {}, 1, false, {}},
  };
  for (const Case& c : cases) {
    // The fillers are pushed first and popped after the real items, so each case starts its items
    // 0 to 3 slots further on. They are gone before the erase, so -1 never takes part in the
    // search.
    for (int rotation = 0; rotation < 4; ++rotation) {
      RingQueue<int> line;
      // Rotate the front so that the items sit across the ring's end.
      for (int i = 0; i < rotation; ++i) line.push_back(-1);
      for (int item : c.before) line.push_back(item);
      for (int i = 0; i < rotation; ++i) line.pop_front();
      EXPECT_EQ(line.erase(c.erased), c.found) << c.what << ", rotated by " << rotation;
      EXPECT_EQ(contents(line), c.after) << c.what << ", rotated by " << rotation;
    }
  }
}

TEST(RingQueue, BehavesAsADequeUnderAnyMixOfOperations) {
  // The fixed seed repeats the same sequence in each run, so a failing step can be reproduced.
  std::mt19937 random(1234);
  RingQueue<int> line;
  std::deque<int> model;
  for (int step = 0; step < 20000; ++step) {
    const unsigned pick = random() % 10;
    if (pick < 5) {
      line.push_back(step);
      model.push_back(step);
    } else if (pick < 8) {
      if (model.empty()) continue;
      ASSERT_EQ(line.front(), model.front());
      line.pop_front();
      model.pop_front();
    } else if (pick < 9) {
      if (model.empty()) continue;
      // Each step number is pushed at most once, so the items are distinct and both containers
      // remove the same one. The check for an empty model above keeps the modulo from dividing by
      // zero.
      const int item = model[random() % model.size()];
      ASSERT_TRUE(line.erase(item));
      model.erase(std::find(model.begin(), model.end(), item));
    } else if (random() % 50 == 0) {
      // Reached in about one step of 500 (1 in 10, then 1 in 50). Clearing more often would keep
      // the queue short, since pushes outnumber removals only slightly.
      line.clear();
      model.clear();
    }
    ASSERT_EQ(line.size(), model.size());
  }
  EXPECT_EQ(contents(line), std::vector<int>(model.begin(), model.end()));
}

TEST(RingQueue, ReleasesWhatItHeldWhenItemsLeave) {
  auto held = std::make_shared<int>(1);
  RingQueue<std::shared_ptr<int>> line;
  line.push_back(held);
  line.push_back(held);
  line.push_back(held);
  // One reference is the local pointer, the other three are the queued copies.
  EXPECT_EQ(held.use_count(), 4);
  line.pop_front();
  EXPECT_EQ(held.use_count(), 3) << "a popped slot must not keep its item alive";
  EXPECT_TRUE(line.erase(held));
  EXPECT_EQ(held.use_count(), 2) << "an erased item's slot must be emptied";
  line.clear();
  EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
}  // namespace vesk::base::detail

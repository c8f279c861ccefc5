// The table of revision trees and the in-flight protocol between a tree's queries and its close.
#include "api/revision_tree/tree_handle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/runtime/runtime.h"
#include "base/runtime/spawn.h"

namespace vesk::api {
namespace {

TEST(RevisionTreeTable, IdsGrowByOneAndAreNotReused) {
  const uint64_t first = insert_revision_tree(std::make_shared<RevisionTreeHandle>());
  const uint64_t second = insert_revision_tree(std::make_shared<RevisionTreeHandle>());
  EXPECT_GE(first, 1u);
  EXPECT_EQ(second, first + 1);
  EXPECT_TRUE(remove_revision_tree(first));
  EXPECT_FALSE(remove_revision_tree(first));
  EXPECT_FALSE(lookup_revision_tree(first));
  EXPECT_FALSE(lookup_revision_tree(0));
  EXPECT_FALSE(remove_revision_tree(0));
  EXPECT_EQ(insert_revision_tree(std::make_shared<RevisionTreeHandle>()), second + 1);
  EXPECT_TRUE(remove_revision_tree(second));
  EXPECT_TRUE(remove_revision_tree(second + 1));
}

TEST(RevisionTreeTable, AQueryOnAClosedTreeBacksOut) {
  auto tree = std::make_shared<RevisionTreeHandle>();
  const uint64_t id = insert_revision_tree(tree);
  tree->closed.store(true);
  EXPECT_FALSE(lookup_revision_tree(id));
  EXPECT_EQ(tree->in_flight.load(), 0u);
  remove_revision_tree(id);
}

TEST(RevisionTreeTable, CloseWaitsForEveryQueryThatHoldsTheTree) {
  auto tree = std::make_shared<RevisionTreeHandle>();
  const uint64_t id = insert_revision_tree(tree);
  auto first = lookup_revision_tree(id);
  auto second = lookup_revision_tree(id);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(tree->in_flight.load(), 2u);
  ASSERT_TRUE(remove_revision_tree(id));
  auto closing = base::spawn(drain_revision_tree(*tree));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(closing.is_finished());
  first.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(closing.is_finished());
  second.reset();
  EXPECT_TRUE(base::block_on(closing.join()));
  EXPECT_EQ(tree->in_flight.load(), 0u);
}

TEST(RevisionTreeTable, AnEarlierQueryLeavesNoWakeUpThatEndsTheWaitTooSoon) {
  auto tree = std::make_shared<RevisionTreeHandle>();
  const uint64_t id = insert_revision_tree(tree);
  lookup_revision_tree(id).reset();  // drops the count to 0 with nobody waiting
  auto running = lookup_revision_tree(id);
  ASSERT_TRUE(running);
  ASSERT_TRUE(remove_revision_tree(id));
  auto closing = base::spawn(drain_revision_tree(*tree));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(closing.is_finished());
  running.reset();
  EXPECT_TRUE(base::block_on(closing.join()));
}

}  // namespace
}  // namespace vesk::api

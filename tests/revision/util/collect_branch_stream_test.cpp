/*
 * Checks that collecting a branch diff stream sorts its items by kind: a producer sends single
 * changes and conflict pairs alternately, the collector is run to its end on a blocking call, and
 * each kind must come out in its own list in the order sent, beside the producer's return value.
 */
#include "revision/util/collect_branch_stream.h"

#include <gtest/gtest.h>

#include "base/runtime/runtime.h"

namespace vesk::revision {
namespace {

using error_set::InternalOnlyError;
using BranchItemSender = StreamSender<BranchDiffItem, InternalOnlyError>;

NodeChange change_at(std::string_view path) {
  NodeChange change;
  change.path = repo_path_from_str(path);
  return change;
}

asio::awaitable<Result<int, InternalOnlyError>> diff_with_conflicts(BranchItemSender sender) {
  std::vector<BranchDiffItem> items;
  items.emplace_back(change_at("a"));
  items.emplace_back(std::make_unique<NodeChangePair>(change_at("c1"), change_at("c2")));
  items.emplace_back(change_at("b"));
  items.emplace_back(std::make_unique<NodeChangePair>(change_at("d1"), change_at("d2")));
  for (BranchDiffItem& item : items) {
    // The item is moved because a pair is owned through a unique_ptr and cannot be copied.
    Result<BranchDiffItem, InternalOnlyError> value(std::move(item));
    co_await sender.send(std::move(value));
  }
  co_return 42;
}

TEST(CollectBranchStream, SplitsChangesFromConflictPairsInOrder) {
  auto collected = base::block_on(collect_branch_stream<InternalOnlyError>(&diff_with_conflicts));
  ASSERT_TRUE(collected);
  ASSERT_EQ(collected->changes.size(), 2u);
  EXPECT_EQ(collected->changes[0].path.text(), "a");
  EXPECT_EQ(collected->changes[1].path.text(), "b");
  ASSERT_EQ(collected->pairs.size(), 2u);
  EXPECT_EQ(collected->pairs[0].first.path.text(), "c1");
  EXPECT_EQ(collected->pairs[1].second.path.text(), "d2");
  EXPECT_EQ(collected->value, 42);
}

}  // namespace
}  // namespace vesk::revision

// Case clashes among siblings: identical names are unified without asking (the lower id stays),
// names that differ only in case are put to the prompt, an answer other than 1 or 2 aborts, and
// subdirectories are searched too.
#include "revision/state/case_clash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "revision/state/node_blocks.h"
#include "state_fixture.h"

namespace vesk::revision::testing {
namespace {

struct Asked {
  std::string first_path;
  std::string second_path;
};

class CaseClash : public ::testing::Test {
 protected:
  bool staged_deleted(NodeId id) {
    return has_all(run(read_node_in_state(state, *repo, id))->flags, node_flags::StagedDelete);
  }
  CaseClashPrompt answering(std::string answer) {
    return [this, answer](std::string_view first, NodeId, std::string_view second, NodeId) {
      asked.push_back(Asked{std::string(first), std::string(second)});
      return answer;
    };
  }

  std::shared_ptr<MemoryRepository> repo = new_memory_repository();
  StateRef state = new_empty_state();
  std::vector<Asked> asked;
};

TEST_F(CaseClash, IdenticalNamesKeepTheLowerIdWithoutAsking) {
  const NodeId older = add(state, *repo, file_record("a.txt"), "a.txt", kRootNode);
  const NodeId other = add(state, *repo, file_record("b.txt"), "b.txt", kRootNode);
  const NodeId newer = add(state, *repo, file_record("a.txt"), "a.txt", kRootNode);
  ASSERT_TRUE(run(resolve_case_clashes(repo, state, kRootNode, answering("1"))).has_value());
  EXPECT_TRUE(asked.empty());
  EXPECT_FALSE(staged_deleted(older));
  EXPECT_FALSE(staged_deleted(other));
  EXPECT_TRUE(staged_deleted(newer));
}

TEST_F(CaseClash, NamesDifferingInCaseFollowTheAnswerTrimmed) {
  const NodeId lower = add(state, *repo, file_record("readme"), "readme", kRootNode);
  const NodeId upper = add(state, *repo, file_record("README"), "README", kRootNode);
  ASSERT_TRUE(run(resolve_case_clashes(repo, state, kRootNode, answering("  2 \n"))).has_value());
  ASSERT_EQ(asked.size(), 1u);
  // Children are listed head first: the newer node is the first of the pair.
  EXPECT_EQ(asked[0].first_path, "README");
  EXPECT_EQ(asked[0].second_path, "readme");
  EXPECT_TRUE(staged_deleted(upper));
  EXPECT_FALSE(staged_deleted(lower));
}

TEST_F(CaseClash, AnyOtherAnswerAbortsAndChangesNothing) {
  for (const char* answer : {"3", "", "1 2", "one"}) {
    SCOPED_TRACE(answer);
    auto fresh = new_empty_state();
    const NodeId a = add(fresh, *repo, file_record("Doc"), "Doc", kRootNode);
    const NodeId b = add(fresh, *repo, file_record("doc"), "doc", kRootNode);
    // The standard output goes to a file meanwhile: the refusal is written there, off the workers.
    ::testing::internal::CaptureStdout();
    auto resolved = run(resolve_case_clashes(repo, fresh, kRootNode, answering(answer)));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "No option selected, aborting\n");
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(error_text(resolved.error()), "Name case clash");
    for (NodeId id : {a, b}) {
      EXPECT_FALSE(has_all(run(read_node_in_state(fresh, *repo, id))->flags, node_flags::StagedDelete));
    }
  }
}

TEST_F(CaseClash, SubdirectoriesAreSearchedAndDeletedOnesPassedOver) {
  const NodeId dir = add(state, *repo, directory_record("dir"), "dir", kRootNode);
  const NodeId first = add(state, *repo, file_record("x"), "x", dir);
  const NodeId second = add(state, *repo, file_record("x"), "x", dir);
  ASSERT_TRUE(run(resolve_case_clashes(repo, state, kRootNode, answering("1"))).has_value());
  EXPECT_TRUE(staged_deleted(second));
  EXPECT_FALSE(staged_deleted(first));
  // A second run finds nothing left to resolve.
  const NodeId third = add(state, *repo, file_record("X"), "X", dir);
  ASSERT_TRUE(run(resolve_case_clashes(repo, state, kRootNode, answering("1"))).has_value());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first_path, "dir/X");
  EXPECT_EQ(asked[0].second_path, "dir/x");
  EXPECT_TRUE(staged_deleted(first));
  EXPECT_FALSE(staged_deleted(third));
}

}  // namespace
}  // namespace vesk::revision::testing

/*
 * Runs check_changes_against_working_tree over hand-built change lists and a stub tree, so no disk
 * is involved. list_of turns action and path pairs into the shared list the check takes, and
 * paths_of reduces the answer to its paths for comparison. The stub's failing set is the one thing
 * a test varies to make a lookup go wrong.
 */
#include "revision/realize/check_changes.h"

#include <gtest/gtest.h>

#include <set>

#include "../util/result_text.h"
#include "../util/run_task.h"

namespace vesk::revision::testing {
namespace {

using Action = NodeChangeAction;

// A working tree where nothing exists; looking up a path in `failing` fails.
class EmptyTree final : public RealizeChecks {
 public:
  std::set<std::string> failing;

  asio::awaitable<RealizeResult<WorkingEntry>> stat_working_path(const RepoPath& path) override {
    if (failing.contains(std::string(path.text()))) {
      co_return std::unexpected(error_set::internal_from_owned_text<error_set::RealizeError>(
          "cannot look at " + std::string(path.text())));
    }
    // A default entry stands for a path with nothing there, which is a success and not an error.
    co_return WorkingEntry{};
  }
  asio::awaitable<RealizeResult<WorkingEntry>> working_entry_info(const RepoPath&) override {
    co_return WorkingEntry{};
  }
  asio::awaitable<StateResult<FileModification>> check_working_file_modified(const RepoPath&, const Node&) override {
    co_return FileModification{};
  }
  asio::awaitable<bool> compare_working_file_content(const RepoPath&, const Node&) override { co_return false; }
  asio::awaitable<std::optional<base::Address>> working_file_content_address(const RepoPath&) override {
    co_return std::nullopt;
  }
  asio::awaitable<RealizeResult<std::vector<NodeChange>>> diff_working_tree_below(const NodeChange&) override {
    co_return std::vector<NodeChange>{};
  }
  asio::awaitable<StateResult<Node>> read_node(const NodeChangeState&) override { co_return Node{}; }
};

// Takes the pairs by value, so a caller can pass the same vector again. Only action and path are
// set; both sides of each change keep their defaults.
NodeChangeList list_of(std::vector<std::pair<Action, std::string>> entries) {
  std::vector<NodeChange> changes;
  for (auto& [action, path] : entries) {
    NodeChange change;
    change.action = action;
    change.path = repo_path_from_str(path);
    changes.push_back(std::move(change));
  }
  return std::make_shared<const std::vector<NodeChange>>(std::move(changes));
}

std::vector<std::string> paths_of(const NodeChangeList& changes) {
  std::vector<std::string> paths;
  for (const auto& change : *changes) paths.emplace_back(change.path.text());
  return paths;
}

TEST(CheckChangesTest, KeepsTheChangesToRealizeSortedByPath) {
  auto tree = std::make_shared<EmptyTree>();
  auto checked = run(check_changes_against_working_tree(
      list_of({{Action::Add, "z"}, {Action::Keep, "kept"}, {Action::Add, "a/b"}, {Action::Delete, "a"}}), tree,
      true));
  ASSERT_TRUE(checked.has_value()) << display(checked);
  // Keep drops out, while Delete stays although the tree holds nothing at "a". The input order z,
  // a/b, a becomes a, a/b, z, so a directory comes before what lies below it.
  EXPECT_EQ(paths_of(*checked), (std::vector<std::string>{"a", "a/b", "z"}));

  auto empty = run(check_changes_against_working_tree(list_of({}), tree, false));
  ASSERT_TRUE(empty.has_value());
  // No changes still give a list that can be dereferenced, not a null pointer.
  EXPECT_TRUE((*empty)->empty());
}

TEST(CheckChangesTest, ManyChangesAndAFailureAmongThem) {
  auto tree = std::make_shared<EmptyTree>();
  std::vector<std::pair<Action, std::string>> entries;
  for (int i = 0; i < 2500; ++i) entries.emplace_back(Action::Add, "f" + std::to_string(i));
  auto all = run(check_changes_against_working_tree(list_of(entries), tree, false));
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ((*all)->size(), 2500u);

  // The test and the check share this tree, so the insertion reaches the next run. It comes
  // between runs because the set has no lock.
  tree->failing.insert("f1200");
  auto failed = run(check_changes_against_working_tree(list_of(entries), tree, false));
  ASSERT_FALSE(failed.has_value());
  // One bad path among 2500 fails the whole call, and its message arrives unaltered.
  EXPECT_EQ(display(failed), "cannot look at f1200");
}

}  // namespace
}  // namespace vesk::revision::testing

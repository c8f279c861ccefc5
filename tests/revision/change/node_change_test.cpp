/*
 * Checks the operations that work on node changes as plain values: inverting one change or a list,
 * replacing a path prefix, and sorting changes or pairs of changes by path. The changes come from
 * make_change with made-up node ids that are never looked up in a state, so the tests need neither
 * a repository nor a working tree. Where the order of a list matters, the ids or paths tell which
 * input element ended up where.
 */
#include "revision/change/node_change.h"

#include <gtest/gtest.h>

namespace vesk::revision {
namespace {

using Action = NodeChangeAction;

// The flags are those of the change itself; a test that needs flags on one side sets them
// afterwards. from_path stays unset unless it is given.
NodeChange make_change(Action action, std::string path, uint32_t from_node, uint32_t to_node,
                  uint16_t flags = 0, std::optional<std::string> from_path = std::nullopt) {
  NodeChange c;
  c.action = action;
  c.flags = flags;
  c.from.node = from_node;
  c.to.node = to_node;
  c.path = repo_path_from_str(path);
  if (from_path) c.from_path = repo_path_from_str(*from_path);
  return c;
}

TEST(NodeChange, InvertingAListUndoesIt) {
  std::vector<NodeChange> changes = {
      make_change(Action::Add, "a", 0, 10, change_flags::kStaged | change_flags::kModify),
      make_change(Action::Delete, "b", 11, kNoNode, change_flags::kDirty),
      make_change(Action::Move, "d", 12, 13, change_flags::kMerge, "c"),
  };
  // Undoing has to run backwards, so the list is reversed as well as inverted: the move c to d,
  // last before, comes first as d to c, and its nodes 12 and 13 change places.
  invert_changes(changes);
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].action, Action::Move);
  EXPECT_EQ(changes[0].path.text(), "c");
  EXPECT_EQ(changes[0].from_path->text(), "d");
  EXPECT_EQ(std::pair(changes[0].from.node, changes[0].to.node), std::pair(13u, 12u));
  // kMerge does not survive the inversion.
  EXPECT_EQ(changes[0].flags, 0);
  EXPECT_EQ(changes[1].action, Action::Add);
  EXPECT_EQ(changes[1].path.text(), "b");
  EXPECT_EQ(changes[1].to.node, 11u);
  EXPECT_EQ(changes[2].action, Action::Delete);
  EXPECT_EQ(changes[2].path.text(), "a");
  // Of kStaged and kModify only kModify is left.
  EXPECT_EQ(changes[2].flags, change_flags::kModify);
}

TEST(NodeChange, InvertedActions) {
  struct Case {
    // A Delete becomes an Add except when kConflict and StagedDelete on the to side meet; then it
    // stays a Delete. The fourth and the last row each have one of the two, and both give Add.
    Action action;
    uint16_t flags, to_node_flags;
    Action inverted;
  };
  const Case cases[] = {
      {Action::Keep, change_flags::kModify, 0, Action::Keep},
      {Action::Copy, 0, 0, Action::Delete},
      {Action::Delete, 0, 0, Action::Add},
      {Action::Delete, change_flags::kConflict, node_flags::Staged, Action::Add},
      {Action::Delete, change_flags::kConflict, node_flags::StagedDelete, Action::Delete},
      {Action::Delete, change_flags::kMerge, node_flags::StagedDelete, Action::Add},
  };
  for (const auto& c : cases) {
    NodeChange ch = make_change(c.action, "p", 1, 2, c.flags);
    ch.to.flags = c.to_node_flags;
    invert_change(ch);
    EXPECT_EQ(ch.action, c.inverted) << static_cast<int>(c.action) << " " << c.flags;
  }
  // With three elements, a reversal that swaps from both ends leaves index 1 in its place. It must
  // still be inverted, which a list of even length would not show.
  std::vector<NodeChange> odd = {make_change(Action::Add, "x", 0, 1), make_change(Action::Add, "y", 0, 2),
                                 make_change(Action::Add, "z", 0, 3)};
  invert_changes(odd);
  EXPECT_EQ(odd[1].path.text(), "y");
  EXPECT_EQ(odd[1].action, Action::Delete) << "the middle element is inverted too";
}

TEST(NodeChange, PrefixReplacementRespectsComponents) {
  // A prefix matches whole components in exact case, so lib leaves libfoo/x alone and Lib leaves
  // lib/x alone. A slash at the end of a prefix makes no difference. An empty new prefix strips
  // the old one without leaving a slash in front, and an empty old prefix puts the new one before
  // the path.
  struct Case {
    std::string old_prefix, new_prefix, path;
    std::optional<std::string> from_path;
    std::string expected_path;
    // Stays unset where the row has no from_path. The last two rows show that from_path is matched
    // on its own: other/old stays although the path beside it changes.
    std::optional<std::string> expected_from = std::nullopt;
  };
  const Case cases[] = {
      {"lib", "ext/lib", "lib/x", std::nullopt, "ext/lib/x"},
      {"lib", "ext/lib", "libfoo/x", std::nullopt, "libfoo/x"},
      {"lib", "ext/lib", "lib", std::nullopt, "ext/lib"},
      {"lib/", "ext/lib/", "lib/x/y", std::nullopt, "ext/lib/x/y"},
      {"lib", "", "lib/x", std::nullopt, "x"},
      {"", "mnt", "a/b", std::nullopt, "mnt/a/b"},
      {"Lib", "ext", "lib/x", std::nullopt, "lib/x"},
      {"lib", "ext", "lib/new", "lib/old", "ext/new", "ext/old"},
      {"lib", "ext", "lib/new", "other/old", "ext/new", "other/old"},
  };
  for (const auto& c : cases) {
    NodeChange ch = make_change(Action::Move, c.path, 1, 2, 0, c.from_path);
    replace_change_path_prefix(ch, c.old_prefix, c.new_prefix);
    EXPECT_EQ(ch.path.text(), c.expected_path) << c.old_prefix << " " << c.path;
    if (c.expected_from) {
      EXPECT_EQ(ch.from_path->text(), *c.expected_from);
    }
  }
}

TEST(NodeChange, SortingByPathIsStable) {
  std::vector<NodeChange> changes = {make_change(Action::Add, "b", 0, 1), make_change(Action::Add, "a/b", 0, 2),
                                     make_change(Action::Delete, "B", 3, kNoNode), make_change(Action::Keep, "a/b", 4, 4),
                                     make_change(Action::Add, "a", 0, 5)};
  sort_changes_by_path(changes);
  std::vector<std::pair<std::string, uint32_t>> order;
  // The to id tells the two a/b entries apart: 2 came before 4 and must still do so. B sorts
  // before a, so the order goes by character value and does not fold case.
  for (const auto& c : changes) order.emplace_back(c.path.text(), c.to.node);
  EXPECT_EQ(order, (std::vector<std::pair<std::string, uint32_t>>{
                       {"B", kNoNode}, {"a", 5}, {"a/b", 2}, {"a/b", 4}, {"b", 1}}));

  // The second change of a pair is the key. Its paths b, c, a sort to a, b, c, which brings the
  // pair of y to the front; sorting by the first change would have put the pair of a there.
  std::vector<NodeChangePair> pairs;
  pairs.emplace_back(make_change(Action::Add, "z", 0, 1), make_change(Action::Add, "b", 0, 2));
  pairs.emplace_back(make_change(Action::Add, "a", 0, 3), make_change(Action::Add, "c", 0, 4));
  pairs.emplace_back(make_change(Action::Add, "y", 0, 5), make_change(Action::Add, "a", 0, 6));
  sort_change_pairs_by_path(pairs);
  EXPECT_EQ(pairs[0].second.path.text(), "a");
  EXPECT_EQ(pairs[1].first.path.text(), "z");
  EXPECT_EQ(pairs[2].second.path.text(), "c");

  NodeChangeState side = empty_change_side(nullptr, nullptr);
  EXPECT_EQ(side.node, kNoNode);
  EXPECT_EQ(side.flags, 0);
  EXPECT_EQ(side.address, base::AddressWithId{});
  EXPECT_FALSE(is_chain_node(side.node));
  EXPECT_FALSE(is_chain_node(0));
  EXPECT_TRUE(is_chain_node(513));
}

}  // namespace
}  // namespace vesk::revision

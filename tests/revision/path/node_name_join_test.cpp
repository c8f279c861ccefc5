/*
 * Checks that joining the name stored in a node block to a path gives the same text and lower-case
 * form as joining the plain string. Names that cannot be read, or that are not a single path
 * component, must be refused. The tests put a name or a bad name range into slot 1 and then go
 * through the joining functions, which return a new path or extend a builder in place.
 */
#include "revision/path/node_name_join.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::revision {
namespace {

// A block whose slot 1 is named `name`, stored as the state code stores names.
NodeBlockRef block_naming(std::string_view name) {
  auto block = new_empty_node_block();
  block->with_write([&](NodeBlockData& d) {
    Node node = d.node(1);
    // Storing the name only yields its range. The node here is a local copy, so the range has to
    // be put into it and written back with set_node, or slot 1 would keep its old name.
    auto range = d.store_node_name(1, name, node.name_offset, node.name_length);
    ASSERT_TRUE(range.has_value());
    node.name_offset = range->first;
    node.name_length = range->second;
    d.set_node(1, node);
  });
  return block;
}

TEST(NodeNameJoin, GivesWhatTheTextFormGives) {
  auto block = block_naming("ÄB");
  const RepoPath parent = repo_path_from_str("Docs");

  auto joined = join_path(parent, *block, 1);
  ASSERT_TRUE(joined);
  RepoPathBuf by_text = join_path(parent, "ÄB");
  EXPECT_EQ(joined->text, by_text.text);
  EXPECT_EQ(joined->lower, "docs/äb");

  auto child = child_path(empty_repo_path(), *block, 1);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->text(), "ÄB");

  // The builder already ends in a slash, so no second separator may be added.
  RepoPathBuf buffers{"a/", "a/"};
  ASSERT_TRUE(push_path_component(buffers, *block, 1));
  EXPECT_EQ(buffers.text, "a/ÄB");
  EXPECT_EQ(buffers.lower, "a/äb");
}

TEST(NodeNameJoin, AnUnreadableNameLeavesTheBuilderAlone) {
  auto block = new_empty_node_block();
  block->with_write([](NodeBlockData& d) {
    Node node = d.node(1);
    node.name_offset = 0;
    node.name_length = 9;  // beyond the (empty) name data
    d.set_node(1, node);
  });
  RepoPathBuf buffers{"a", "a"};
  EXPECT_FALSE(push_path_component(buffers, *block, 1));
  EXPECT_EQ(buffers.text, "a");
  EXPECT_FALSE(join_path(repo_path_from_str("a"), *block, 1));
}

TEST(NodeNameJoin, ANameThatIsNoComponentIsRefusedNamingTheNode) {
  using namespace std::string_literals;
  const RepoPath parent = repo_path_from_str("docs");
  // The s suffix keeps the whole of "a\0b"; as a plain literal it would end at the zero byte and
  // become the valid name "a".
  for (const std::string& name : {""s, "."s, ".."s, "a/../../x"s, "/etc"s, "a\\b"s, "a\0b"s}) {
    auto block = block_naming(name);
    auto joined = child_path(parent, *block, 1);
    ASSERT_FALSE(joined.has_value()) << name;
    RepoPathBuf buffers{"docs", "docs"};
    EXPECT_FALSE(push_path_component(buffers, *block, 1)) << name;
    EXPECT_EQ(buffers.text, "docs") << name;
    auto by_name = checked_child_path(parent, name, 1);
    EXPECT_FALSE(by_name.has_value()) << name;
  }
  auto refused = child_path(parent, *block_naming(""), 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().inner.kind(), error_set::ErrorKind::Internal);
  auto accepted = checked_child_path(parent, "x.txt", 1);
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(accepted->text(), "docs/x.txt");
}

}  // namespace
}  // namespace vesk::revision

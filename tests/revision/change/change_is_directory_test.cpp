/*
 * Runs change_is_directory over pairs of nodes taken from one in-memory state that holds a file, a
 * directory and a link. A table row names the node of the from side and of the to side, with
 * kNoNode for a side that has none, and the loop builds the change and compares the answer. Both
 * sides share the state, so the rows differ in node ids alone.
 */
#include "revision/change/change_is_directory.h"

#include <gtest/gtest.h>

#include "revision/state/state_fixture.h"

namespace vesk::revision {
namespace {

using testing::add;
using testing::directory_record;
using testing::file_record;

TEST(ChangeIsDirectory, LooksAtTheToSideWhenItHasANodeElseTheFromSide) {
  auto repo = testing::new_memory_repository();
  auto state = new_empty_state();
  const NodeId file = add(state, *repo, file_record("f"), "f", kRootNode);
  const NodeId dir = add(state, *repo, directory_record("d"), "d", kRootNode);
  // Starts as a file record, but the assignment below replaces its flags as a whole, leaving Link
  // alone.
  Node link_node = file_record("l");
  link_node.flags = node_flags::Link;
  const NodeId link = add(state, *repo, link_node, "l", kRootNode);

  struct Case {
    const char* name;
    NodeId from;
    NodeId to;
    bool directory;
  };
  const Case cases[] = {
      {"added file", kNoNode, file, false},
      {"added directory", kNoNode, dir, true},
      {"added link", kNoNode, link, false},
      {"deleted directory", dir, kNoNode, true},
      {"deleted file", file, kNoNode, false},
      {"to side is the root", dir, kRootNode, true},
      {"directory replaced by a file", dir, file, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeChange change;
    change.from = NodeChangeState{nullptr, state, {}, c.from, 0};
    change.to = NodeChangeState{nullptr, state, {}, c.to, 0};
    auto is_directory = testing::run(change_is_directory(change, *repo));
    ASSERT_TRUE(is_directory);
    EXPECT_EQ(*is_directory, c.directory);
  }
}

}  // namespace
}  // namespace vesk::revision

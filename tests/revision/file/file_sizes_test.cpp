// The filtered size of a revision's directory: the files below it add up, and a child chain that
// a damaged state turns into a circle ends the count with a hierarchy error instead of running on.
#include "revision/file/file_sizes.h"

#include <gtest/gtest.h>

#include "revision/state/node_blocks.h"
#include "file_query_fixture.h"

namespace vesk::revision::testing {
namespace {

class FilteredSize : public FileQueryTest {
 protected:
  template <class F>
  void edit(NodeId id, F&& change) {
    auto block = run(get_node_block(state, *reader, node_block_of(id)));
    ASSERT_TRUE(block.has_value());
    (*block)->with_write([&](NodeBlockData& data) {
      Node record = data.node(node_slot_of(id));
      change(record);
      data.set_node(node_slot_of(id), record);
    });
  }
  SizeResult64 size_of(NodeId id, std::string_view path) {
    auto record = run(read_node_in_state(state, *reader, id));
    EXPECT_TRUE(record.has_value());
    return run(compute_filtered_size(repository, state, repo_path_from_str(path), record.value_or(Node{}), id));
  }

  StateRef state = new_empty_state();
};

TEST_F(FilteredSize, ACircularChildChainEndsTheCount) {
  const NodeId dir = add(state, directory("dir"), "dir");
  const NodeId c = add(state, stored_file("c.txt", "ccc"), "c.txt", dir);
  const NodeId b = add(state, stored_file("b.txt", "bb"), "b.txt", dir);
  add(state, stored_file("a.txt", "a"), "a.txt", dir);
  auto whole = size_of(dir, "dir");
  ASSERT_TRUE(whole.has_value()) << error_set::traced_to_string(whole.error());
  EXPECT_EQ(*whole, 6u);

  edit(c, [&](Node& n) { n.sibling = b; });
  auto looped = size_of(dir, "dir");
  ASSERT_FALSE(looped.has_value());
  EXPECT_TRUE(looped.error().inner.is<error_set::InvalidNodeHierarchy>()) << error_set::traced_to_string(looped.error());
}

}  // namespace
}  // namespace vesk::revision::testing

// A dirty move of a directory: the moved directory and everything below it carry the dirty move,
// replacing the action a node had before, while dirty additions stay additions and the nodes below a
// dirty-added directory still take the move.
#include "revision/stage/dirty_move_copy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "error_set/traced_text.h"
#include "revision/stage/dirty_state_store.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "../link/link_fixture.h"

namespace vesk::revision::testing {
namespace {

using namespace node_flags;

class DirtyMoveDirectory : public LinkTest {
 protected:
  // The staged state: src/ { a.c, sub/ { b.c, new.c }, added/ { c.c } } with the given dirty marks,
  // and the clean dest/ { inner/ } and keep/ { deep/ { d.c } }; the current state holds src/ alone.
  void SetUp() override {
    LinkTest::SetUp();
    auto states = repository_states(host());
    StateRef current = new_empty_state();
    add(current, *states, directory_node("src"), "src", kRootNode);
    anchor_current(store_host_state(current, {}));

    StateRef staged = new_empty_state();
    const NodeId src = add(staged, *states, marked(directory_node("src"), Dirty), "src", kRootNode);
    add(staged, *states, marked(file_node("a.c"), DirtyModify), "a.c", src);
    const NodeId sub = add(staged, *states, directory_node("sub"), "sub", src);
    add(staged, *states, marked(file_node("b.c"), DirtyMove), "b.c", sub);
    add(staged, *states, marked(file_node("new.c"), DirtyAdd), "new.c", sub);
    const NodeId added = add(staged, *states, marked(directory_node("added"), DirtyAdd), "added", src);
    add(staged, *states, file_node("c.c"), "c.c", added);
    const NodeId dest = add(staged, *states, directory_node("dest"), "dest", kRootNode);
    add(staged, *states, directory_node("inner"), "inner", dest);
    const NodeId keep = add(staged, *states, directory_node("keep"), "keep", kRootNode);
    const NodeId deep = add(staged, *states, directory_node("deep"), "deep", keep);
    add(staged, *states, file_node("d.c"), "d.c", deep);
    root_flags = run(read_node_in_state(staged, *states, kRootNode)).value().flags;
    anchor_staged(store_host_state(staged, {}));
  }

  static Node marked(Node node, NodeFlags dirty) {
    node.flags = NodeFlags(node.flags | dirty);
    return node;
  }

  NodeFlags flags_at(const StateRef& state, const std::string& path) {
    auto states = repository_states(host());
    auto found = run(find_node_link(state, *states, path));
    if (!found || found->node == kNoNode) return NodeFlags(0xFFFF);
    return run(read_node_in_state(state, *states, found->node)).value().flags;
  }

  StateRef move_and_reload(const std::string& from, const std::string& to) {
    auto moved = run(dirty_move(host(), in_tree(from).string(), in_tree(to).string()));
    EXPECT_TRUE(moved.has_value()) << error_set::traced_to_string(moved.error());
    return run(load_dirty_states(host())).value().staged;
  }

  NodeFlags root_flags = 0;
};

TEST_F(DirtyMoveDirectory, EveryNodeBelowTheMovedDirectoryCarriesTheMove) {
  const StateRef staged = move_and_reload("src", "moved");

  const std::map<std::string, NodeFlags> expected{
      {"moved", DirtyMove},
      {"moved/a.c", NodeFlags(File | DirtyMove)},  // the modification is now part of the move
      {"moved/sub", DirtyMove},
      {"moved/sub/b.c", NodeFlags(File | DirtyMove)},
      {"moved/sub/new.c", NodeFlags(File | DirtyAdd)},
      {"moved/added", DirtyAdd},
      {"moved/added/c.c", NodeFlags(File | DirtyMove)},
      {"src", NodeFlags(0xFFFF)},
  };
  for (const auto& [path, flags] : expected) EXPECT_EQ(flags_at(staged, path), flags) << path;
  // The root's own flags never change.
  EXPECT_EQ(flags_at(staged, ""), root_flags);
}

// Moved from one nested place to another: the directories above the new place and the old parent
// carry `Dirty`; the root does not.
TEST_F(DirtyMoveDirectory, TheAncestorsOfBothPlacesAreMarkedDirtyAndTheRootIsLeftAlone) {
  const StateRef staged = move_and_reload("keep/deep", "dest/inner/deep");

  const std::map<std::string, NodeFlags> expected{
      {"dest", Dirty},
      {"dest/inner", Dirty},
      {"dest/inner/deep", DirtyMove},
      {"dest/inner/deep/d.c", NodeFlags(File | DirtyMove)},
      {"keep", Dirty},
      {"keep/deep", NodeFlags(0xFFFF)},
  };
  for (const auto& [path, flags] : expected) EXPECT_EQ(flags_at(staged, path), flags) << path;
  EXPECT_EQ(flags_at(staged, ""), root_flags);
}

}  // namespace
}  // namespace vesk::revision::testing

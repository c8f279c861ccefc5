// Dirty marking as the file dirty operation runs it: a reverted dirty addition takes its parent's
// dirty mark away, the root's included, and a walk that starts below the root passes over links
// that lead back to the root or to any directory on the way down to where it started.
#include "revision/stage/dirty_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "error_set/traced_text.h"
#include "revision/anchor/anchors.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "../link/link_fixture.h"

namespace vesk::revision::testing {
namespace {

class DirtyPaths : public LinkWorkingCopy {
 protected:
  void SetUp() override { anchor_current(store_host_state(new_empty_state(), {})); }

  void write(const std::string& relative) {
    std::filesystem::create_directories(in_tree(relative).parent_path());
    std::ofstream(in_tree(relative), std::ios::binary) << relative;
  }

  void mark(const std::vector<std::string>& relative) {
    std::vector<RepoPath> paths;
    for (const std::string& path : relative) paths.push_back(test_path(path));
    auto marked = run(dirty_paths(host(), std::move(paths), false));
    ASSERT_TRUE(marked.has_value()) << error_set::traced_to_string(marked.error());
  }

  StateRef staged() {
    auto states = repository_states(host());
    const base::Address address = run(load_staged_anchor(host())).value().value_or(base::Address{});
    return run(deserialize_state(address, *states)).value();
  }

  void mark_root_dirty() {
    StateRef state = staged();
    auto states = repository_states(host());
    auto block = run(get_node_block(state, *states, node_block_of(kRootNode))).value();
    change_node_block(*state, block, node_block_of(kRootNode), [](NodeBlockData& data) {
      Node root = data.node(node_slot_of(kRootNode));
      root.flags = NodeFlags(root.flags | node_flags::Dirty);
      data.set_node(node_slot_of(kRootNode), root);
    });
    mark_state_header_dirty(*state);
    anchor_staged(run(store_revision_state(state, states)).value());
  }

  // The flags of the node at `path` in the staged state; 0xFFFF when there is none.
  NodeFlags flags_at(const std::string& path) {
    StateRef state = staged();
    auto states = repository_states(host());
    auto found = run(find_node_link(state, *states, path));
    if (!found || found->node == kNoNode) return NodeFlags(0xFFFF);
    return run(read_node_in_state(state, *states, found->node)).value().flags;
  }
};

TEST_F(DirtyPaths, ARevertedDirtyAddClearsItsParentsDirtyMarkAtEveryLevel) {
  const struct {
    const char* file;
    const char* parent;
  } cases[] = {{"top.txt", ""}, {"dir/inner.txt", "dir"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write(c.file);
    mark({c.file});
    ASSERT_TRUE(has_all(flags_at(c.file), node_flags::DirtyAdd));
    // Marking never sets the root's own bit; a state written elsewhere may carry it.
    if (std::string_view(c.parent).empty()) mark_root_dirty();
    ASSERT_TRUE(flags_at(c.parent) & node_flags::Dirty);
    std::filesystem::remove(in_tree(c.file));
    mark({c.file});
    EXPECT_EQ(flags_at(c.file), NodeFlags(0xFFFF));
    EXPECT_FALSE(flags_at(c.parent) & node_flags::Dirty);
  }
}

TEST_F(DirtyPaths, AWalkBelowTheRootPassesOverLinksBackToItsAncestors) {
  // Every layout starts the marking at a/b; each link leads back to a directory above it.
  const struct {
    const char* name;
    const char* link;    // below the working tree
    const char* target;  // "<root>" is the working tree's absolute path
  } cases[] = {
      {"to the start's parent", "a/b/up", ".."},
      {"to the root", "a/b/root", "<root>"},
      {"from deeper down to the start's parent", "a/b/c/up", "../.."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(tree.path());
    std::filesystem::create_directories(tree.path());
    anchor_staged(base::Address{});
    write("a/b/c/file.txt");
    write("a/side.txt");
    write("top.txt");
    const std::filesystem::path target =
        std::string_view(c.target) == "<root>" ? tree.path() : std::filesystem::path(c.target);
    std::filesystem::create_directory_symlink(target, in_tree(c.link));

    mark({"a/b"});
    EXPECT_TRUE(has_all(flags_at("a/b/c/file.txt"), node_flags::DirtyAdd));
    EXPECT_EQ(flags_at(c.link), NodeFlags(0xFFFF));
    // Nothing outside the marked directory was reached through the link.
    EXPECT_EQ(flags_at("a/side.txt"), NodeFlags(0xFFFF));
    EXPECT_EQ(flags_at("top.txt"), NodeFlags(0xFFFF));
  }
}

}  // namespace
}  // namespace vesk::revision::testing

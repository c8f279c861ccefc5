// Unstaging one file of a working copy: a staged modification takes its mode, size and child back
// from the current state and keeps its own content address, and the ancestors lose their staged
// mark (and their dirty mark, once nothing below them is dirty) unless another child still holds it
// or the ancestor is a staged addition itself.
#include "revision/stage/unstage_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "error_set/traced_text.h"
#include "revision/link/link_staged_state.h"
#include "revision/stage/change_node_record.h"
#include "revision/stage/stage_paths.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "../link/link_fixture.h"

namespace vesk::revision::testing {
namespace {

using namespace node_flags;

// The flags of the nodes of root/ { docs/ { a.txt, b.txt } } in one state.
struct TreeFlags {
  NodeFlags root;
  NodeFlags docs;
  NodeFlags a;
  NodeFlags b;
  friend bool operator==(const TreeFlags&, const TreeFlags&) = default;
};

std::ostream& operator<<(std::ostream& out, const TreeFlags& flags) {
  return out << std::hex << "root 0x" << flags.root << ", docs 0x" << flags.docs << ", a 0x" << flags.a << ", b 0x"
             << flags.b;
}

constexpr uint16_t kCurrentMode = 0644, kStagedMode = 0755;
constexpr uint64_t kCurrentSize = 5, kStagedSize = 9;

class UnstageWalk : public LinkTest {
 protected:
  // Both states are built the same way, so that a node has the same id in each.
  StateRef build(const TreeFlags& flags, uint16_t mode, uint64_t size, uint8_t content) {
    auto states = repository_states(host());
    StateRef state = new_empty_state();
    Node directory = directory_node("docs");
    directory.flags = flags.docs;
    docs = add(state, *states, directory, "docs", kRootNode);
    Node file = file_node("a.txt");
    file.flags = NodeFlags(flags.a | File);
    file.mode = mode;
    file.size = size;
    file.child = static_cast<NodeId>(size);
    file.address = base::AddressWithId{address_of(content), {}};
    a = add(state, *states, file, "a.txt", docs);
    Node other = file_node("b.txt");
    other.flags = NodeFlags(flags.b | File);
    b = add(state, *states, other, "b.txt", docs);
    const NodeFlags root_flags = flags.root;
    std::function<NodeFlags(NodeFlags)> set_root = [root_flags](NodeFlags) { return root_flags; };
    EXPECT_TRUE(run(change_node_flags(state, states, kRootNode, std::move(set_root))).has_value());
    return state;
  }

  static base::Address address_of(uint8_t byte) {
    base::Address address;
    address.bytes.fill(byte);
    return address;
  }

  StateRef staged_after_unstage(const TreeFlags& staged, const std::string& path) {
    anchor_current(store_host_state(build({0, 0, 0, 0}, kCurrentMode, kCurrentSize, 0xC1), {}));
    anchor_staged(store_host_state(build(staged, kStagedMode, kStagedSize, 0x5A), {}));
    auto unstaged = run(unstage_paths(host(), {in_tree(path).string()}, UnstageOptions{}, false));
    EXPECT_TRUE(unstaged.has_value()) << error_set::traced_to_string(unstaged.error());
    auto states = repository_states(host());
    return run(load_link_states(host(), *states)).value().staged;
  }

  Node node(const StateRef& state, NodeId id) {
    return run(read_node_in_state(state, *repository_states(host()), id)).value();
  }

  TreeFlags flags_of(const StateRef& state) {
    return {node(state, kRootNode).flags, node(state, docs).flags, node(state, a).flags, node(state, b).flags};
  }

  NodeId docs = kNoNode, a = kNoNode, b = kNoNode;
};

TEST_F(UnstageWalk, StagedModifyTakesModeSizeAndChildFromTheCurrentState) {
  for (const NodeFlags dirty : {NoFlags, Dirty}) {
    SCOPED_TRACE(dirty);
    SetUp();
    const StateRef staged =
        staged_after_unstage({Staged, NodeFlags(Staged | dirty), NodeFlags(StagedModify | dirty), 0}, "docs/a.txt");
    const Node file = node(staged, a);
    EXPECT_EQ(file.mode, kCurrentMode);
    EXPECT_EQ(file.size, kCurrentSize);
    EXPECT_EQ(file.child, static_cast<NodeId>(kCurrentSize));
    // A dirty file keeps the staged content its dirty mark points at; with nothing staged or dirty
    // left the staged state is the current one again.
    EXPECT_EQ(file.address.address, address_of(dirty ? 0x5A : 0xC1));
    EXPECT_EQ(file.flags, dirty ? NodeFlags(File | DirtyModify) : File);
  }
}

TEST_F(UnstageWalk, AncestorsLoseTheMarksNothingBelowThemHoldsAnyMore) {
  struct Case {
    std::string name;
    TreeFlags staged;
    TreeFlags expected;
  };
  const std::vector<Case> cases{
      {"the last staged child clears the marks up to the root",
       {NodeFlags(Staged | Dirty), NodeFlags(Staged | Dirty), StagedModify, 0},
       {NoFlags, NoFlags, File, File}},
      {"a dirty file keeps its directory dirty",
       {Staged, NodeFlags(Staged | Dirty), NodeFlags(StagedModify | Dirty), 0},
       {NoFlags, Dirty, NodeFlags(File | DirtyModify), File}},
      {"another dirty child keeps the directory dirty",
       {Staged, NodeFlags(Staged | Dirty), StagedModify, DirtyModify},
       {NoFlags, Dirty, File, NodeFlags(File | DirtyModify)}},
      {"another staged child keeps the directory and the root staged",
       {Staged, Staged, StagedModify, StagedModify},
       {Staged, Staged, File, NodeFlags(File | StagedModify)}},
      {"a staged-added directory keeps its mark",
       {Staged, NodeFlags(StagedAdd | Dirty), NodeFlags(StagedAdd | Dirty), 0},
       {Staged, NodeFlags(StagedAdd | Dirty), NodeFlags(File | DirtyAdd), File}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    EXPECT_EQ(flags_of(staged_after_unstage(c.staged, "docs/a.txt")), c.expected);
  }
}

// A file added and staged, then unstaged while its content is still what was staged, is a working-tree
// addition again: it must not pass for a file of the current revision.
TEST_F(UnstageWalk, AnUnstagedAdditionStaysADirtyAdditionWhenTheFileIsUnchanged) {
  anchor_current(store_host_state(new_empty_state(), {}));
  std::filesystem::create_directories(in_tree("docs"));
  std::ofstream(in_tree("docs/new.txt"), std::ios::binary) << "new";
  StageOptions options;
  options.scan = true;
  auto staged = run(stage_paths(host(), {in_tree("docs/new.txt").string()}, options, false));
  ASSERT_TRUE(staged.has_value()) << error_set::traced_to_string(staged.error());

  auto unstaged = run(unstage_paths(host(), {in_tree("docs/new.txt").string()}, UnstageOptions{}, false));
  ASSERT_TRUE(unstaged.has_value()) << error_set::traced_to_string(unstaged.error());

  auto states = repository_states(host());
  const StateRef after = run(load_link_states(host(), *states)).value().staged;
  auto found = run(find_node_link(after, *states, "docs/new.txt"));
  ASSERT_TRUE(found.has_value() && found->node != kNoNode);
  EXPECT_EQ(node(after, found->node).flags, NodeFlags(File | DirtyAdd));
}

}  // namespace
}  // namespace vesk::revision::testing

// Unstaging a staged link brings it back to the current state's link entry: a staged pin change
// points the node and entry at the committed pin again and the files below the link follow it, a
// staged removal returns the entry and the link's files, and a staged addition loses its entry, its
// directory (with the parents it leaves empty) and its node.
#include "revision/stage/unstage_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "error_set/traced_text.h"
#include "revision/link/link_staged_state.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_links.h"
#include "../link/link_update_fixture.h"

namespace vesk::revision::testing {
namespace {

using namespace node_flags;

class UnstageLinkReset : public RecordedLinkUpdateScene {
 protected:
  void SetUp() override {
    RecordedLinkUpdateScene::SetUp();
    first = store_linked_files(first_files);
    first_src = src_node;
    second = store_linked_files(second_files);
    second_src = src_node;
  }

  void unstage(const std::string& path) {
    auto unstaged = run(unstage_paths(connected_host(), {in_tree(path).string()}, UnstageOptions{}, false));
    ASSERT_TRUE(unstaged.has_value()) << error_set::traced_to_string(unstaged.error());
  }

  StateRef staged_after() {
    auto states = repository_states(host());
    return run(load_link_states(host(), *states)).value().staged;
  }

  std::optional<LinkEntry> entry_in(const StateRef& state, NodeId node) {
    auto found = run(find_link_entry(state, *repository_states(host()), linked_id, node));
    if (!found) return std::nullopt;
    return *found;
  }

  NodeId node_at(const StateRef& state, const std::string& path) {
    auto found = run(find_node_link(state, *repository_states(host()), path));
    return found ? found->node : kNoNode;
  }

  Node record(const StateRef& state, NodeId node) {
    return run(read_node_in_state(state, *repository_states(host()), node)).value();
  }

  base::Address first, second;
  NodeId first_src = kNoNode, second_src = kNoNode;
  const base::Id16 entry_branch = id_of(0x21);
};

TEST_F(UnstageLinkReset, AStagedPinChangeReturnsToTheCommittedPin) {
  anchor_current(store_host(host_state(first, first_src, entry_branch)));
  anchor_staged(store_host(host_state(second, second_src, entry_branch, Staged)));
  write_tree(second_files);

  unstage("libs/ext");

  const StateRef staged = staged_after();
  const Node link = record(staged, ext);
  EXPECT_EQ(link.address, (base::AddressWithId{first, linked_id}));
  EXPECT_EQ(link.child, first_src);
  EXPECT_EQ(link.flags & (Link | Staged), Link);
  ASSERT_TRUE(entry_in(staged, ext).has_value());
  EXPECT_EQ(entry_in(staged, ext)->signature, first);
  EXPECT_EQ(tree_text("libs/ext/lib.c"), "int x;");
  EXPECT_EQ(tree_text("libs/ext/old.c"), "old");
  EXPECT_FALSE(std::filesystem::exists(in_tree("libs/ext/new.c")));
}

// A link mounting the linked repository's root; its directory was removed with the link.
TEST_F(UnstageLinkReset, AStagedRemovalReturnsTheEntryAndTheFiles) {
  anchor_current(store_host(host_state(first, kRootNode, entry_branch)));
  StateRef removed = host_state(first, kRootNode, entry_branch, NodeFlags(StagedDelete | DirtyDelete));
  put_link_list(*removed, {});
  anchor_staged(store_host(removed));
  std::filesystem::remove_all(in_tree("libs/ext"));

  unstage("libs/ext");

  const StateRef staged = staged_after();
  ASSERT_TRUE(entry_in(staged, ext).has_value());
  EXPECT_EQ(entry_in(staged, ext)->signature, first);
  EXPECT_FALSE(record(staged, ext).flags & (Staged | Dirty));
  EXPECT_EQ(tree_text("libs/ext/src/lib.c"), "int x;");
  EXPECT_EQ(tree_text("libs/ext/docs/readme"), "r");
}

// A link mounting a directory of the linked repository: its files come back from the pinned
// revision's copy of that directory.
TEST_F(UnstageLinkReset, AStagedRemovalOfASubdirectoryMountReturnsTheDirectorysFiles) {
  anchor_current(store_host(host_state(first, first_src, entry_branch)));
  StateRef removed = host_state(first, first_src, entry_branch, NodeFlags(StagedDelete | DirtyDelete));
  put_link_list(*removed, {});
  anchor_staged(store_host(removed));
  std::filesystem::remove_all(in_tree("libs/ext"));

  unstage("libs/ext");

  const StateRef staged = staged_after();
  ASSERT_TRUE(entry_in(staged, ext).has_value());
  EXPECT_EQ(entry_in(staged, ext)->signature, first);
  EXPECT_EQ(record(staged, ext).child, first_src);
  EXPECT_FALSE(record(staged, ext).flags & (Staged | Dirty));
  EXPECT_EQ(tree_text("libs/ext/lib.c"), "int x;");
  EXPECT_EQ(tree_text("libs/ext/old.c"), "old");
  EXPECT_EQ(tree_text("libs/ext/util/u.c"), "u");
  // Nothing outside the mounted directory comes along.
  EXPECT_FALSE(std::filesystem::exists(in_tree("libs/ext/src")));
  EXPECT_FALSE(std::filesystem::exists(in_tree("libs/ext/docs")));
}

TEST_F(UnstageLinkReset, AStagedAdditionLosesItsEntryItsDirectoryAndItsNode) {
  auto states = repository_states(host());
  StateRef current = new_empty_state();
  add(current, *states, directory_node("libs"), "libs", kRootNode);
  const NodeId notes = add(current, *states, directory_node("notes"), "notes", kRootNode);
  add(current, *states, file_node("a.txt"), "a.txt", notes);
  anchor_current(store_host_state(current, {}));
  StateRef added = host_state(first, first_src, entry_branch, StagedAdd);
  anchor_staged(store_host(added));
  write_tree(first_files);

  unstage("libs/ext");

  const StateRef staged = staged_after();
  EXPECT_EQ(node_at(staged, "libs/ext"), kNoNode);
  EXPECT_FALSE(entry_in(staged, ext).has_value());
  EXPECT_FALSE(std::filesystem::exists(in_tree("libs/ext")));
  // The link's parent held nothing else on disk.
  EXPECT_FALSE(std::filesystem::exists(in_tree("libs")));
  EXPECT_TRUE(std::filesystem::exists(in_tree("notes/a.txt")));
}

}  // namespace
}  // namespace vesk::revision::testing

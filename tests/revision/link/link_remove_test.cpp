// Removing a link: a committed link is staged for deletion and its directory leaves the working
// tree, a link only staged for addition disappears from the state and leaves an empty directory,
// and a path that names no link is refused before anything is deleted. A link nested in a linked
// repository is removed from that repository's state, and no removal reaches through a symbolic link.
#include "revision/link/link_remove.h"

#include <gtest/gtest.h>

#include "revision/path/resolve.h"
#include "revision/state/current_states.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"
#include "../util/result_text.h"
#include "../util/temp_dir.h"
#include "link_fixture.h"

namespace vesk::revision::testing {
namespace {

// Each test calls build_host to store the states and fill the working tree, then remove, and then
// reads the result back through the anchors and the disk, not from the state objects the fixture
// built.
class LinkRemove : public LinkTest {
 protected:
  // Host: libs/ { ext -> linked src/ }, notes/ { a.txt }; ext carries `link_flags` besides Link.
  void build_host(NodeFlags link_flags, bool staged) {
    // Stored first because its address goes into both the link node and the link entry, which have
    // to name the same revision.
    revision = store_linked_revision();
    auto states = repository_states(host());
    StateRef state = new_empty_state();
    libs = add(state, *states, directory_node("libs"), "libs", kRootNode);
    ext = add(state, *states, link_node("ext", linked_id, revision, src_node, link_flags), "ext", libs);
    notes = add(state, *states, directory_node("notes"), "notes", kRootNode);
    add(state, *states, file_node("a.txt"), "a.txt", notes);
    LinkEntry entry{linked_id, id_of(0x21), revision, ext, 0, 0};
    // This entry for another repository stands ahead of the real one, so a removal that drops the
    // first entry or empties the list is noticed. After a correct removal the list goes from two
    // entries to one, and the survivor is id_of(0x6C).
    LinkEntry other{id_of(0x6C), id_of(0x21), address_of(0x44), 999, 0, 0};
    const base::Address address = store_host_state(state, {other, entry});
    if (staged) {
      // With `staged` the current state is empty, so the link exists in the staged state alone.
      // Otherwise the same state is anchored as the current one and nothing is staged.
      anchor_current(store_host_state(new_empty_state(), {}));
      anchor_staged(address);
    } else {
      anchor_current(address);
    }
    tree.write("libs/ext/lib.c", "int x;");
    tree.write("notes/a.txt", "a");
  }

  LinkResult<void> remove(std::string_view path) {
    return run(remove_link(host(), test_path(path)));
  }

  // The staged state the anchors name now.
  StateRef staged_state() {
    // Reads through fresh anchors after the operation. If loading fails or nothing is staged, the
    // expectation records the failure and an empty state is returned, so the caller's lookups
    // never dereference an empty optional.
    auto states = repository_states(host());
    RepositoryAnchors anchors(host());
    auto loaded = run(load_current_and_staged_states(anchors, *states));
    EXPECT_TRUE(loaded.has_value() && loaded->staged.has_value());
    return loaded && loaded->staged ? *loaded->staged : new_empty_state();
  }

  base::Address revision;
  NodeId libs = kNoNode, ext = kNoNode, notes = kNoNode;
};

// The node and the entry are treated differently: the node record stays readable in the staged
// state and only gains StagedDelete, while the link's entry is taken out of the list at once.
TEST_F(LinkRemove, CommittedLinkIsStagedForDeletionAndItsFilesLeave) {
  build_host(0, false);
  auto removed = remove("libs/ext");
  ASSERT_TRUE(removed.has_value()) << describe(removed);

  EXPECT_FALSE(std::filesystem::exists(in_tree("libs/ext")));
  EXPECT_TRUE(std::filesystem::exists(in_tree("notes/a.txt")));
  StateRef staged = staged_state();
  auto states = repository_states(host());
  const Node record = run(read_node_in_state(staged, *states, ext)).value();
  EXPECT_TRUE(has_all(record.flags, node_flags::StagedDelete));
  const auto links = run(load_link_list(staged, *states)).value();
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].link_id, id_of(0x6C));
  // The staged state must descend from the current one, and the current anchor must therefore
  // still name the state the removal started from.
  const auto current = run(load_current_anchor(host())).value();
  EXPECT_EQ(state_parent(*staged), current.address);

  ASSERT_EQ(seen_link_events().size(), 1u);
  const SeenLinkEvent& event = seen_link_events()[0];
  EXPECT_EQ(event.texts[0], "libs/ext");
  EXPECT_EQ(std::memcmp(event.change.repository, linked_id.bytes.data(), 16), 0);
  // The bitwise or is zero only if both first bytes are zero, so one check covers the branch and
  // the revision of a removal event.
  EXPECT_EQ(event.change.branch[0] | event.change.revision[0], 0);
  EXPECT_EQ(event.change.action, VESK_LINK_CHANGE_REMOVED);
}

// The current state never held this link, so there is no deletion to record: node and entry are
// dropped from the staged state instead of being flagged.
TEST_F(LinkRemove, LinkOnlyStagedForAdditionIsDiscardedLeavingAnEmptyDirectory) {
  build_host(node_flags::StagedAdd, true);
  auto removed = remove("libs/ext");
  ASSERT_TRUE(removed.has_value()) << describe(removed);

  EXPECT_TRUE(std::filesystem::is_directory(in_tree("libs/ext")));
  // build_host wrote lib.c into this directory, so finding it empty shows that the contents went
  // while the directory itself stayed.
  EXPECT_TRUE(std::filesystem::is_empty(in_tree("libs/ext")));
  StateRef staged = staged_state();
  auto states = repository_states(host());
  auto found = run(find_node_link(staged, *states, "libs/ext"));
  // A failed lookup and a lookup that yields kNoNode both count as absent.
  EXPECT_TRUE(!found.has_value() || found->node == kNoNode);
  // ext was the only child of libs, so once it is unlinked the parent's child field must no longer
  // lead to a node. A leftover id there would point at a discarded record.
  const Node parent = run(read_node_in_state(staged, *states, libs)).value();
  EXPECT_FALSE(is_chain_node(parent.child));
  EXPECT_EQ(run(load_link_list(staged, *states)).value().size(), 1u);
}

// A directory that is already gone is no error: the removal still succeeds and still sends its one
// event.
TEST_F(LinkRemove, LinkDirectoryAlreadyMissingFromTheWorkingTreeIsRemovedAllTheSame) {
  build_host(0, false);
  std::filesystem::remove_all(in_tree("libs/ext"));
  auto removed = remove("libs/ext");
  ASSERT_TRUE(removed.has_value()) << describe(removed);
  EXPECT_EQ(seen_link_events().size(), 1u);
}

// notes exists but is a plain directory, which gives NotALink. The empty path is rejected as a
// path, with InvalidPath, and not as a root directory that happens to be no link.
TEST_F(LinkRemove, PathsThatNameNoLinkAreRefusedAndNothingIsDeleted) {
  build_host(0, false);
  const struct {
    std::string_view path;
    error_set::ErrorKind kind;
  } cases[] = {
      {"notes", error_set::ErrorKind::NotALink},
      {"", error_set::ErrorKind::InvalidPath},
  };
  for (const auto& c : cases) {
    auto removed = remove(c.path);
    ASSERT_FALSE(removed.has_value()) << c.path;
    EXPECT_EQ(removed.error().inner.kind(), c.kind) << c.path;
  }
  EXPECT_TRUE(std::filesystem::exists(in_tree("notes/a.txt")));
  EXPECT_TRUE(std::filesystem::exists(in_tree("libs/ext/lib.c")));
  EXPECT_TRUE(seen_link_events().empty());
  // Two layers are checked: loading the anchor has to succeed, and the optional inside it has to
  // be empty, because a refused removal stages nothing.
  auto staged = run(load_staged_anchor(host()));
  ASSERT_TRUE(staged.has_value());
  EXPECT_FALSE(staged->has_value());
}

// The node still says Link but the list has no entry for it. The removal reports LinkNotFound and
// sends no event, so listeners do not hear of a removal that did not complete.
TEST_F(LinkRemove, LinkWithoutAnEntryFailsAfterItsDirectoryIsGone) {
  build_host(0, false);
  auto states = repository_states(host());
  auto current = run(load_current_anchor(host())).value();
  StateRef state = run(deserialize_state(current.address, *states)).value();
  // The current state is reopened and stored again with an empty list, which leaves the nodes as
  // they were and takes away both entries.
  anchor_current(store_host_state(state, {}));
  auto removed = remove("libs/ext");
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().inner.kind(), error_set::ErrorKind::LinkNotFound);
  EXPECT_TRUE(trace_has(removed.error(), "Failed to remove link"));
  EXPECT_TRUE(seen_link_events().empty());
}

// Host: libs/ { ext -> linked src/ { inner -> a third repository } }. The inner link's node id in
// the linked state equals the host's id of `ext`, so a lookup in the wrong state finds `ext`.
class NestedLinkRemove : public LinkRemove {
 protected:
  // Both states are built with the same sequence of adds, a directory below the root and then the
  // link inside it, so that inner and ext receive the same node id. Adding lib.c before inner
  // would break that match.
  void build_nested() {
    RepositoryRef linked = linked_repository();
    auto linked_states = repository_states(linked);
    StateRef linked_state = new_empty_state();
    src_node = add(linked_state, *linked_states, directory_node("src"), "src", kRootNode);
    inner = add(linked_state, *linked_states, link_node("inner", third_id, address_of(0x55), kRootNode), "inner",
                src_node);
    add(linked_state, *linked_states, file_node("lib.c"), "lib.c", src_node);
    put_link_list(*linked_state, {LinkEntry{third_id, base::Id16{}, address_of(0x55), inner, 0, 0}});
    mark_state_header_dirty(*linked_state);
    // The linked state has to be stored before the host is built, since the host's link node and
    // entry need its address.
    revision = run(store_revision_state(linked_state, linked_states)).value();

    auto states = repository_states(host());
    StateRef state = new_empty_state();
    libs = add(state, *states, directory_node("libs"), "libs", kRootNode);
    ext = add(state, *states, link_node("ext", linked_id, revision, src_node), "ext", libs);
    notes = add(state, *states, directory_node("notes"), "notes", kRootNode);
    // The host lists only the mounting link. The entry of the inner link lives solely in the
    // linked repository's list.
    anchor_current(store_host_state(state, {LinkEntry{linked_id, id_of(0x21), revision, ext, 0, 0}}));
    tree.write("libs/ext/lib.c", "int x;");
    tree.write("libs/ext/inner/b.txt", "b");
  }

  // build_nested stores no revision for this repository; the inner link consists of just this id
  // and an address.
  base::Id16 third_id = id_of(0x6E);
  NodeId inner = kNoNode;
};

TEST_F(NestedLinkRemove, TheInnerLinkLeavesTheLinkedStateAndTheMountingLinkFollowsIt) {
  build_nested();
  // If the ids differed, a lookup in the wrong state would miss instead of hitting ext, and the
  // test would no longer tell the two states apart.
  ASSERT_EQ(inner, ext) << "the fixture needs the two ids to meet";
  auto removed = remove("libs/ext/inner");
  ASSERT_TRUE(removed.has_value()) << describe(removed);

  EXPECT_FALSE(std::filesystem::exists(in_tree("libs/ext/inner")));
  EXPECT_TRUE(std::filesystem::exists(in_tree("libs/ext/lib.c"))) << "the mounting link's files stay";
  StateRef staged = staged_state();
  auto states = repository_states(host());
  const Node mount = run(read_node_in_state(staged, *states, ext)).value();
  // The mounting link is changed, not removed: it keeps Link, gains Staged and must not carry
  // StagedDelete, which would show that the removal had hit the host's node.
  EXPECT_TRUE(has_all(mount.flags, node_flags::Link));
  EXPECT_FALSE(has_all(mount.flags, node_flags::StagedDelete));
  EXPECT_TRUE(has_all(mount.flags, node_flags::Staged));
  // Fatal on purpose, because the checks below open the state at this new address and would
  // otherwise examine the old revision.
  ASSERT_NE(mount.address.address, revision) << "the mount points at the linked repository's new state";
  EXPECT_EQ(run(load_link_list(staged, *states)).value().size(), 1u);

  auto linked_states = repository_states(linked_repository());
  StateRef changed = run(deserialize_state(mount.address.address, *linked_states)).value();
  // The linked repository gets a successor of the mounted revision. Inside it the inner node is
  // flagged StagedDelete and the entry is gone, the same pattern as for a link in the host.
  EXPECT_EQ(state_parent(*changed), revision);
  const Node removed_node = run(read_node_in_state(changed, *linked_states, inner)).value();
  EXPECT_TRUE(has_all(removed_node.flags, node_flags::StagedDelete));
  EXPECT_TRUE(run(load_link_list(changed, *linked_states)).value().empty());

  ASSERT_EQ(seen_link_events().size(), 1u);
  // The event gives the path as seen from the host's root, but the repository id of the inner link
  // and not of the mount it lies in.
  EXPECT_EQ(seen_link_events()[0].texts[0], "libs/ext/inner");
  EXPECT_EQ(std::memcmp(seen_link_events()[0].change.repository, third_id.bytes.data(), 16), 0);
}

// A symbolic link where the state holds a directory on the way to the link: nothing is deleted
// through it, in the tree or outside, and nothing is staged.
TEST_F(LinkRemove, ALinkReachedThroughASymbolicLinkIsRefusedAndNothingOutsideIsDeleted) {
  build_host(0, false);
  TempDir outside;
  std::filesystem::create_directories(outside.path() / "ext");
  { std::ofstream(outside.path() / "ext" / "lib.c") << "theirs"; }
  // The real libs is replaced by a symbolic link of the same name. The state still holds a
  // directory there, while on disk libs/ext now leads to the outside ext directory.
  std::filesystem::remove_all(in_tree("libs"));
  std::filesystem::create_directory_symlink(outside.path(), in_tree("libs"));

  auto removed = remove("libs/ext");
  ASSERT_FALSE(removed.has_value());
  EXPECT_TRUE(trace_has(removed.error(), "Failed to delete directory " + in_tree("libs/ext").native()))
      << describe(removed);
  EXPECT_NE(display(removed).find("symbolic link"), std::string::npos) << display(removed);
  // The outside file surviving is the main point. The two checks after it show that the refusal
  // came before an event was sent or a staged anchor written.
  EXPECT_TRUE(std::filesystem::exists(outside.path() / "ext" / "lib.c"));
  EXPECT_TRUE(seen_link_events().empty());
  EXPECT_FALSE(run(load_staged_anchor(host())).value().has_value());
}

}  // namespace
}  // namespace vesk::revision::testing

// Finding the link at a path: the link node with its entry and mounted directory, and the kinds of
// the paths that name no link.
#include "revision/link/found_link.h"

#include <gtest/gtest.h>

#include "revision/path/resolve.h"
#include "link_fixture.h"

namespace vesk::revision::testing {
namespace {

class FindLink : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    // The linked revision must be stored before the rest, because the link node and the link entry
    // both carry its address.
    revision = store_linked_revision();
    auto states = repository_states(host());
    libs = add(state, *states, directory_node("libs"), "libs", kRootNode);
    ext = add(state, *states, link_node("ext", linked_id, revision, src_node), "ext", libs);
    // The entry names the node `ext`. A link thus consists of two parts, a node in the tree and an
    // entry in the state's link list, and finding it needs both.
    put_link_list(*state, {LinkEntry{linked_id, id_of(0x21), revision, ext, 0, 0}});
  }
  LinkResult<FoundLink> find(std::string_view path) {
    return run(find_link(host(), state, test_path(path)));
  }

  StateRef state = new_empty_state();
  base::Address revision;
  NodeId libs = kNoNode, ext = kNoNode;
};

TEST_F(FindLink, LinkNodeComesWithItsEntryAndMountedDirectory) {
  auto found = find("libs/ext");
  ASSERT_TRUE(found.has_value()) << describe(found);
  EXPECT_EQ(found->node, ext);
  EXPECT_EQ(found->state, state);
  // The link mounts `src` of the linked repository and not its root, so the record has to point at
  // that directory.
  EXPECT_EQ(found->record.child, src_node);
  EXPECT_EQ(found->entry.signature, revision);
  EXPECT_EQ(found->linked->repository_id(), linked_id);
}

// An ordinary directory and a file reached through the link both give NotALink. The empty path is
// refused earlier as invalid, since it names no node below the root.
TEST_F(FindLink, PathsThatNameNoLinkAreRefusedByKind) {
  const struct {
    std::string_view path;
    error_set::ErrorKind kind;
  } cases[] = {
      {"libs", error_set::ErrorKind::NotALink},
      {"libs/ext/lib.c", error_set::ErrorKind::NotALink},  // inside the linked repository
      {"", error_set::ErrorKind::InvalidPath},
  };
  for (const auto& c : cases) {
    auto found = find(c.path);
    ASSERT_FALSE(found.has_value()) << c.path;
    EXPECT_EQ(found.error().inner.kind(), c.kind) << c.path << ": " << describe(found);
  }
}

TEST_F(FindLink, LinkNodeWithoutEntryIsNotFound) {
  // Empties the list but leaves the node in the tree, so the path still leads to a link node. The
  // error is therefore LinkNotFound and not NotALink.
  put_link_list(*state, {});
  auto found = find("libs/ext");
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().inner.kind(), error_set::ErrorKind::LinkNotFound);
  EXPECT_TRUE(trace_has(found.error(), "Failed to find link"));
}

}  // namespace
}  // namespace vesk::revision::testing

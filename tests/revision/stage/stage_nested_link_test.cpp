// Staging and unstaging inside a repository linked from inside a linked repository: the walks cross
// both links, the innermost changed state is stored first on its link's revision, the link node in
// the middle repository's state is pointed at it, and that state is stored and pinned by the host.
#include "revision/stage/stage_paths.h"
#include "revision/stage/unstage_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "error_set/traced_text.h"
#include "revision/link/link_staged_state.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/node_marks.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"
#include "../link/link_fixture.h"

namespace vesk::revision::testing {
namespace {

// The host mounts the linked repository at ext; the linked repository mounts a third one at vendor:
// ext/ { src/ { lib.c }, vendor -> { inner/ { deep.c } } }.
class StageNestedLink : public LinkTest {
 protected:
  // Builds the three trees from the innermost outwards, because a link node and its link entry
  // both carry the address of the revision they point at, and that address exists only once the
  // inner state is stored. The loop over cases calls this again, so it also empties the working
  // tree and the staged anchor.
  void SetUp() override {
    LinkTest::SetUp();
    std::filesystem::remove_all(tree.path());
    std::filesystem::create_directories(tree.path());
    anchor_staged(base::Address{});
    auto third_states = repository_states(third_repository());
    StateRef third = new_empty_state();
    inner = add(third, *third_states, directory_node("inner"), "inner", kRootNode);
    add(third, *third_states, file_node("deep.c"), "deep.c", inner);
    set_state_revision_number(*third, 1);  // committed revisions count from 1; staged states are 0
    third_revision = run(store_revision_state(third, third_states)).value();

    auto linked_states = repository_states(linked_repository());
    StateRef middle = new_empty_state();
    const NodeId src = add(middle, *linked_states, directory_node("src"), "src", kRootNode);
    add(middle, *linked_states, file_node("lib.c"), "lib.c", src);
    // The node is added before the link list is put, since the entry refers to it by id. Both
    // start out with third_revision, and pinned() later checks that they still agree.
    vendor = add(middle, *linked_states, link_node("vendor", third_id, third_revision, kRootNode), "vendor",
                 kRootNode);
    put_link_list(*middle, {LinkEntry{third_id, id_of(0x22), third_revision, vendor, 0, 0}});
    set_state_revision_number(*middle, 1);
    mark_state_header_dirty(*middle);
    linked_revision = run(store_revision_state(middle, linked_states)).value();

    auto states = repository_states(host());
    StateRef state = new_empty_state();
    ext = add(state, *states, link_node("ext", linked_id, linked_revision, kRootNode), "ext", kRootNode);
    anchor_current(store_host_state(state, {LinkEntry{linked_id, id_of(0x21), linked_revision, ext, 0, 0}}));
    // Both linked files must be on disk, or the walk of the whole tree would find them gone and
    // stage deletions the test does not intend.
    write("ext/src/lib.c");
    write("ext/vendor/inner/deep.c");
  }

  RepositoryRef third_repository() { return run(connect_repository_remote(host(), third_id)); }

  // The file's content is its own relative path, so files at different paths differ. The
  // directories are made first because opening the stream does not create them.
  void write(const std::string& relative) {
    std::filesystem::create_directories(in_tree(relative).parent_path());
    std::ofstream(in_tree(relative), std::ios::binary) << relative;
  }

  // The three staged states as the host's staged anchor pins them, and each link's pin.
  struct Pinned {
    base::Address linked, third;
    StateRef middle, innermost;
    NodeFlags vendor_flags = 0;
  };
  // Follows the pins downwards: the host's link entry gives the address of the middle state, and
  // the vendor node in that state gives the address of the innermost one. Each load depends on the
  // address found just before it, so the steps cannot be reordered.
  Pinned pinned() {
    Pinned out;
    auto host_states = repository_states(host());
    StateRef host_staged = run(load_link_states(host(), *host_states)).value().staged;
    out.linked = run(find_link_entry(host_staged, *host_states, linked_id, ext)).value().signature;
    auto linked_states = repository_states(linked_repository());
    out.middle = run(deserialize_state(out.linked, *linked_states)).value();
    const Node link = run(read_node_in_state(out.middle, *linked_states, vendor)).value();
    out.vendor_flags = link.flags;
    out.third = link.address.address;
    // The pin is held twice, in the link node and in the link entry. Repointing a link has to
    // update both, so a mismatch here means that one was left on the earlier revision.
    EXPECT_EQ(run(find_link_entry(out.middle, *linked_states, third_id, vendor)).value().signature, out.third);
    auto third_states = repository_states(third_repository());
    out.innermost = run(deserialize_state(out.third, *third_states)).value();
    return out;
  }

  NodeFlags innermost_flags(const Pinned& at, const std::string& path) {
    auto states = repository_states(third_repository());
    auto found = run(find_node_link(at.innermost, *states, path));
    // An absent path yields all sixteen low bits set, so a node that has vanished fails the check
    // for a cleared Staged flag instead of passing it by accident.
    if (!found || found->node == kNoNode) return NodeFlags(0xFFFF);
    return run(read_node_in_state(at.innermost, *states, found->node)).value().flags;
  }

  StageResult<base::Address> stage(const std::vector<std::string>& relative, bool scan) {
    std::vector<std::string> paths;
    for (const std::string& path : relative) paths.push_back(in_tree(path).string());
    StageOptions options;
    // Writing a file in these tests puts no dirty mark in any state, so the case that names just
    // the root asks for a scan to find the new file.
    options.scan = scan;
    return run(stage_paths(host(), paths, options, false));
  }

  base::Id16 third_id = id_of(0x7C);
  base::Address third_revision, linked_revision;
  NodeId inner = kNoNode, vendor = kNoNode, ext = kNoNode;
};

TEST_F(StageNestedLink, AChangeTwoLinksDownIsStoredInnermostFirstAndPinnedAtEveryLevel) {
  const struct {
    const char* name;
    std::vector<std::string> staged;
    bool scan;
  } cases[] = {
      {"the file named", {"ext/vendor/inner/new.c"}, false},
      {"the whole tree walked", {""}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already run SetUp once. Running it again gives the second case committed
    // pins and no staged state, so it does not build on what the first case staged.
    SetUp();
    write("ext/vendor/inner/new.c");
    auto staged = stage(c.staged, c.scan);
    ASSERT_TRUE(staged.has_value()) << error_set::traced_to_string(staged.error());

    const Pinned at = pinned();
    // Both pins must move: the new file changes the innermost state's address, and pointing vendor
    // at that address changes the middle state in turn.
    EXPECT_NE(at.linked, linked_revision);
    EXPECT_NE(at.third, third_revision);
    EXPECT_TRUE(at.vendor_flags & node_flags::Staged);
    // Each staged state keeps the committed revision of its own link as parent, at both levels.
    EXPECT_EQ(state_parent(*at.middle), linked_revision);
    EXPECT_EQ(state_parent(*at.innermost), third_revision);
    EXPECT_EQ(state_revision_number(*at.innermost), 0u);
    EXPECT_TRUE(has_all(innermost_flags(at, "inner/new.c"), node_flags::StagedAdd));
  }
}

TEST_F(StageNestedLink, UnstagingTwoLinksDownStoresTheInnermostStateWithoutTheChange) {
  write("ext/vendor/inner/new.c");
  // One addition and one deletion are staged together, so that unstaging the first can be seen to
  // leave the second in place.
  std::filesystem::remove(in_tree("ext/vendor/inner/deep.c"));
  ASSERT_TRUE(stage({"ext/vendor/inner/new.c", "ext/vendor/inner/deep.c"}, false).has_value());
  const Pinned before = pinned();

  auto unstaged = run(unstage_paths(host(), {in_tree("ext/vendor/inner/new.c").string()}, UnstageOptions{}, false));
  ASSERT_TRUE(unstaged.has_value()) << error_set::traced_to_string(unstaged.error());

  const Pinned after = pinned();
  // The comparison is with the earlier staged pin. The committed revision would differ in either
  // case, because the staged deletion of deep.c remains.
  EXPECT_NE(after.third, before.third);
  EXPECT_EQ(state_parent(*after.innermost), third_revision);
  EXPECT_FALSE(innermost_flags(after, "inner/new.c") & node_flags::Staged);
  EXPECT_TRUE(has_all(innermost_flags(after, "inner/deep.c"), node_flags::StagedDelete));
}

}  // namespace
}  // namespace vesk::revision::testing

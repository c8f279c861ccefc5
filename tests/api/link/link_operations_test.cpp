// The link operations as the caller sees them through a call: the working-tree path of the link
// turned into a repository path (or refused with the kinds' codes), the link events, and the result.
// A removal never reaches through a symbolic link, and a link nested in a linked repository is
// removed from that repository's state.
#include "api/link/link_operations.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../branch/branch_call.h"
#include "revision/link/link_fixture.h"
#include "revision/state/state_links.h"
#include "revision/state/store_state.h"
#include "revision/util/temp_dir.h"

namespace vesk::api::testing {
namespace {

using branch_host::BranchCall;

using revision::testing::id_of;
using revision::testing::run;

class LinkOperations : public revision::testing::LinkWorkingCopy {
 protected:
  // Current state: notes/ { a.txt }, ext -> the linked repository's src/.
  void build_host() {
    const base::Address revision = store_linked_revision();
    auto states = revision::repository_states(host());
    revision::StateRef state = revision::new_empty_state();
    const auto notes = add(state, *states, revision::testing::directory_node("notes"), "notes", revision::kRootNode);
    add(state, *states, revision::testing::file_node("a.txt"), "a.txt", notes);
    const auto ext = add(state, *states, revision::testing::link_node("ext", linked_id, revision, src_node), "ext",
                         revision::kRootNode);
    anchor_current(store_host_state(state, {revision::LinkEntry{linked_id, id_of(0x21), revision, ext, 0, 0}}));
    tree.write("ext/lib.c", "int x;");
  }
  std::string fs_path(std::string_view relative) const { return in_tree(relative).string(); }
};

TEST_F(LinkOperations, RemoveSendsTheRemovedLinkBeforeTheResult) {
  build_host();
  BranchCall call;
  EXPECT_EQ(call.run(remove_repository_link(host(), fs_path("ext"))), 0) << call.result_text();
  EXPECT_EQ(call.data_types(), std::vector<uint32_t>{VESK_EVENT_LINK_CHANGE});
  EXPECT_FALSE(std::filesystem::exists(in_tree("ext")));
}

TEST_F(LinkOperations, RemoveRefusalsCarryTheirKindsCodes) {
  build_host();
  const struct {
    bool with_tree;
    std::string path;
    int32_t code;
    std::string message;
  } cases[] = {
      {false, fs_path("ext"), 1, "invalid arguments: repository context has no working-tree path"},
      {true, fs_path("notes"), 25, "Path is not a link: notes"},
      {true, "/elsewhere/ext", 31, ""},
  };
  for (const auto& c : cases) {
    BranchCall call;
    EXPECT_EQ(call.run(remove_repository_link(host(c.with_tree), c.path)), c.code) << c.path;
    if (!c.message.empty()) {
      EXPECT_EQ(call.result_text(), c.message) << c.path;
    }
    if (c.code == 31) {
      EXPECT_TRUE(call.result_mentions("resolving link path")) << call.result_text();
    }
    EXPECT_TRUE(call.data_types().empty()) << c.path;
  }
  EXPECT_TRUE(std::filesystem::exists(in_tree("ext/lib.c")));
}

// The link's directory replaced by a symbolic link to a directory outside the tree: the link goes
// and so does the symbolic link, while what it points at stays.
TEST_F(LinkOperations, RemoveTakesASymbolicLinkAwayWithoutFollowingIt) {
  build_host();
  revision::testing::TempDir outside;
  std::ofstream(outside.path() / "kept.txt") << "kept";
  std::filesystem::remove_all(in_tree("ext"));
  std::filesystem::create_directory_symlink(outside.path(), in_tree("ext"));
  BranchCall call;
  EXPECT_EQ(call.run(remove_repository_link(host(), fs_path("ext"))), 0) << call.result_text();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(in_tree("ext"))));
  EXPECT_TRUE(std::filesystem::is_regular_file(outside.path() / "kept.txt"));
}

// ext -> the linked src/ { inner -> a third repository }: removing ext/inner leaves ext's own files.
TEST_F(LinkOperations, RemoveOfALinkInsideALinkedRepositoryKeepsTheMountingLink) {
  auto linked_states = revision::repository_states(linked_repository());
  revision::StateRef linked_state = revision::new_empty_state();
  src_node = add(linked_state, *linked_states, revision::testing::directory_node("src"), "src", revision::kRootNode);
  const auto inner = add(linked_state, *linked_states,
                         revision::testing::link_node("inner", id_of(0x6E), base::Address{}, revision::kRootNode),
                         "inner", src_node);
  add(linked_state, *linked_states, revision::testing::file_node("lib.c"), "lib.c", src_node);
  revision::put_link_list(*linked_state, {revision::LinkEntry{id_of(0x6E), base::Id16{}, base::Address{}, inner, 0, 0}});
  revision::mark_state_header_dirty(*linked_state);
  const base::Address pinned = run(revision::store_revision_state(linked_state, linked_states)).value();
  auto states = revision::repository_states(host());
  revision::StateRef state = revision::new_empty_state();
  const auto ext = add(state, *states, revision::testing::link_node("ext", linked_id, pinned, src_node), "ext",
                       revision::kRootNode);
  anchor_current(store_host_state(state, {revision::LinkEntry{linked_id, id_of(0x21), pinned, ext, 0, 0}}));
  tree.write("ext/lib.c", "int x;");
  tree.write("ext/inner/b.txt", "b");

  BranchCall call;
  EXPECT_EQ(call.run(remove_repository_link(host(), fs_path("ext/inner"))), 0) << call.result_text();
  EXPECT_EQ(call.data_types(), std::vector<uint32_t>{VESK_EVENT_LINK_CHANGE});
  EXPECT_FALSE(std::filesystem::exists(in_tree("ext/inner")));
  EXPECT_TRUE(std::filesystem::exists(in_tree("ext/lib.c")));
}

TEST_F(LinkOperations, ListSendsOneEntryPerLink) {
  build_host();
  BranchCall call;
  EXPECT_EQ(call.run(list_repository_links(host())), 0) << call.result_text();
  EXPECT_EQ(call.data_types(), std::vector<uint32_t>{VESK_EVENT_LINK_LIST_ENTRY});
}

}  // namespace
}  // namespace vesk::api::testing

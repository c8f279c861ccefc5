// The link operations as the caller sees them through a call: the working-tree path of the link
// turned into a repository path (or refused with the kinds' codes), the link events, and the result.
#include "api/link/link_operations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../branch/branch_call.h"
#include "revision/link/link_fixture.h"

namespace vesk::api::testing {
namespace {

using namespace branch_host;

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

TEST_F(LinkOperations, ListSendsOneEntryPerLink) {
  build_host();
  BranchCall call;
  EXPECT_EQ(call.run(list_repository_links(host())), 0) << call.result_text();
  EXPECT_EQ(call.data_types(), std::vector<uint32_t>{VESK_EVENT_LINK_LIST_ENTRY});
}

}  // namespace
}  // namespace vesk::api::testing

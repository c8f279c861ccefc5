// The link update operation as the caller sees it through a call: the working-tree path of the link
// turned into a repository path, an empty pin read as no pin, the link event before the result, a
// link that the new pin adds written out with its repository's tree, and refusals with their kinds'
// codes and messages.
#include "api/link/link_update_body.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../branch/branch_call.h"
#include "api/support/frame_hooks.h"
#include "revision/link/link_update_fixture.h"

namespace vesk::api::testing {
namespace {

using branch_host::BranchCall;

using revision::testing::id_of;

class LinkUpdateOperation : public FrameHooksAfterward, public revision::testing::LinkUpdateScene {
 protected:
  void SetUp() override {
    LinkUpdateScene::SetUp();
    first = store_linked_files(first_files);
    const revision::NodeId src = src_node;
    second = store_linked_files(second_files);
    anchor_current(store_host(host_state(first, src, base::Id16{})));
    write_tree(first_files);
    server->by_id[current_branch] = revision::RemoteBranchInfo{current_branch, second, base::Address{}, false};
  }
  std::string fs_path(std::string_view relative) const { return in_tree(relative).string(); }

  base::Address first, second;
};

TEST_F(LinkUpdateOperation, AnEmptyPinMovesTheLinkToTheLatestAndReportsItBeforeTheResult) {
  BranchCall call;
  EXPECT_EQ(call.run(update_repository_link(connected_host(), fs_path("libs/ext"), "")), 0) << call.result_text();
  const std::vector<uint32_t> types = call.data_types();
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.back(), VESK_EVENT_LINK_CHANGE);
  EXPECT_EQ(std::count(types.begin(), types.end(), VESK_EVENT_LINK_CHANGE), 1);
  EXPECT_EQ(tree_text("libs/ext/lib.c"), "int y;");
}

TEST_F(LinkUpdateOperation, ALinkTheNewPinAddsIsWrittenWithItsRepositorysTree) {
  const base::Address third = store_linked_files({{"inner/", ""}, {"inner/t.c", "third"}});
  const base::Address next =
      store_linked_files(second_files, {}, revision::testing::InnerLink{"src/vendor", id_of(0x6C), third});
  server->by_id[current_branch] = revision::RemoteBranchInfo{current_branch, next, base::Address{}, false};
  BranchCall call;
  EXPECT_EQ(call.run(update_repository_link(connected_host(), fs_path("libs/ext"), "")), 0) << call.result_text();
  EXPECT_EQ(tree_text("libs/ext/vendor/inner/t.c"), "third");
  EXPECT_EQ(tree_text("libs/ext/lib.c"), "int y;");
}

TEST_F(LinkUpdateOperation, RefusalsCarryTheirKindsCodes) {
  const struct {
    bool with_tree;
    std::string path;
    std::string pin;
    int32_t code;
    std::string message;   // the result's whole message, when given
    std::string mention;   // a trace message, when given
  } cases[] = {
      {false, fs_path("libs/ext"), "", 1, "invalid arguments: repository context has no working-tree path", ""},
      {true, fs_path("notes"), "", 25, "Path is not a link: notes", ""},
      {true, fs_path("gone/ext"), "", 15, "", "Invalid path"},
      {true, "/elsewhere/ext", "", 31, "", "resolving link path"},
      {true, fs_path("libs/ext"), "no-such-revision", 33, "", "Invalid pin specified"},
  };
  for (const auto& c : cases) {
    BranchCall call;
    EXPECT_EQ(call.run(update_repository_link(connected_host(c.with_tree), c.path, c.pin)), c.code)
        << c.path << ": " << call.result_text();
    if (!c.message.empty()) {
      EXPECT_EQ(call.result_text(), c.message) << c.path;
    }
    if (!c.mention.empty()) {
      EXPECT_TRUE(call.result_mentions(c.mention)) << call.result_text();
    }
    const std::vector<uint32_t> types = call.data_types();
    EXPECT_EQ(std::count(types.begin(), types.end(), VESK_EVENT_LINK_CHANGE), 0) << c.path;
  }
  EXPECT_EQ(tree_text("libs/ext/lib.c"), "int x;");
}

}  // namespace
}  // namespace vesk::api::testing

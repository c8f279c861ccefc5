// A branch created through vesk_branch_create in a working copy whose link follows a branch of a
// reachable linked repository: the linked repository's server gets the branch, under the new
// branch's id and name, starting at the revision the link pins from the branch the link follows,
// and the new branch's head is a new revision on it whose link follows the new branch at the same pin.
#include "api/repository/cloned_linking_host.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_names.h"
#include "revision/state/state_load.h"

namespace vesk::api::repository_testing {
namespace {

using revision::testing::run;

class BranchCreateAcrossLinks : public ClonedLinkingHost {};

TEST_F(BranchCreateAcrossLinks, TheLinkedRepositoryGetsTheBranchAndTheLinkFollowsIt) {
  publish_linking_host();
  Host cloning;
  ASSERT_EQ(clone_through_export(cloning), 0) << cloning.result_text();

  const std::string path = root().string(), name = "topic";
  VeskCommonArgs common = common_for(path);
  VeskBranchCreateArgs args{};
  args.branch = view(name);
  Host creating;
  ASSERT_EQ(vesk_branch_create(&common, &args, &creating, &Host::callback), 0) << creating.result_text();

  base::Id16 topic;
  base::Address head, current;
  std::vector<revision::LinkEntry> head_links;
  with_clone([&](revision::RepositoryRef host) {
    topic = run(revision::lookup_branch_id(host, name)).value();
    head = run(revision::load_branch_head(host, topic)).value();
    current = run(revision::load_current_anchor(host)).value().address;
    auto states = revision::repository_states(host);
    auto state = run(revision::deserialize_state(head, *states)).value();
    head_links = run(revision::load_link_list(state, *states)).value();
  });
  const auto created = linked_service->created();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].id, topic);
  EXPECT_EQ(created[0].name, name);
  ASSERT_EQ(created[0].stack.size(), 1u);
  EXPECT_EQ(created[0].stack[0].branch_point, pinned);
  EXPECT_EQ(created[0].stack[0].parent, linked_main);
  EXPECT_NE(head, current);
  ASSERT_EQ(head_links.size(), 1u);
  EXPECT_EQ(head_links[0].link_id, linked_id);
  EXPECT_EQ(head_links[0].branch, topic);
  EXPECT_EQ(head_links[0].signature, pinned);
}

}  // namespace
}  // namespace vesk::api::repository_testing

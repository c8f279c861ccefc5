// A branch created through vesk_branch_create in a working copy whose link follows a branch of a
// reachable linked repository: the linked repository's server gets the branch, under the new
// branch's id and name, starting at the revision the link pins from the branch the link follows,
// and the new branch's head is a new revision on it whose link follows the new branch at the same
// pin: the working copy stands on that head, and the first commit on the branch builds on it.
#include "api/repository/cloned_linking_host.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_names.h"
#include "revision/state/state_load.h"
#include "vesk/file.h"
#include "vesk/revision.h"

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
  EXPECT_EQ(head, current) << "the working copy stands on the new branch's head";
  ASSERT_EQ(head_links.size(), 1u);
  EXPECT_EQ(head_links[0].link_id, linked_id);
  EXPECT_EQ(head_links[0].branch, topic);
  EXPECT_EQ(head_links[0].signature, pinned);

  // The first commit on the new branch builds on that head.
  dir.write("work/top.txt", "top on topic");
  const std::string changed = (root() / "top.txt").string(), message = "first on topic";
  VeskStringView paths[] = {view(changed)};
  VeskFileStageArgs stage{};
  stage.paths = VeskStringViewArray{paths, 1};
  stage.scan = 1;
  Host staging;
  ASSERT_EQ(vesk_file_stage(&common, &stage, &staging, &Host::callback), 0) << staging.result_text();
  VeskRevisionCommitArgs commit{};
  commit.message = view(message);
  Host committing;
  ASSERT_EQ(vesk_revision_commit(&common, &commit, &committing, &Host::callback), 0) << committing.result_text();
  base::Address committed_head, parent;
  with_clone([&](revision::RepositoryRef host) {
    committed_head = run(revision::load_branch_head(host, topic)).value();
    auto states = revision::repository_states(host);
    parent = revision::state_parent(*run(revision::deserialize_state(committed_head, *states)).value());
  });
  EXPECT_EQ(parent, head);
}

}  // namespace
}  // namespace vesk::api::repository_testing

// A revision restore through vesk_revision_restore in a working copy of three repositories reached
// through their servers: the host links the linked repository at ext, which links an inner
// repository at vendor/c, and main's head moved both links to revisions of their own. The working
// copy syncs back to the base revision and restores it: the new head, on top of main's, pins the
// links where the base had them, the files below the links stay as the sync wrote them, and the
// server's head moves to the new revision.
#include "api/repository/nested_linking_host.h"

namespace vesk::api::repository_testing {
namespace {

using revision::testing::read_file;

class RestoreNestedLinks : public NestedLinkingHost {
 protected:
  base::Address parent_of(const base::Address& revision) {
    base::Address parent;
    with_clone([&](revision::RepositoryRef host) {
      auto states = revision::repository_states(host);
      parent = revision::state_parent(*run(revision::deserialize_state(revision, *states)).value());
    });
    return parent;
  }
};

TEST_F(RestoreNestedLinks, TheNewHeadPinsTheLinksWhereTheRestoredRevisionHadThem) {
  publish(false);
  revision_service->take_pushes = true;
  revision_service->pushed_number = 3;
  Host cloning;
  ASSERT_EQ(clone_through_export(cloning), 0) << cloning.result_text();
  Host syncing;
  ASSERT_EQ(sync_to(syncing, h.base), 0) << syncing.result_text();
  ASSERT_EQ(read_file(root() / "ext/vendor/c/x.txt"), "one\n");
  ASSERT_EQ(committed_pins(), std::make_pair(l.base, c.base));

  Host restoring;
  ASSERT_EQ(restore(restoring, "back to the base"), 0) << restoring.result_text();
  const base::Address head = revision_service->by_id[revision::default_branch_id()].latest;
  EXPECT_NE(head, h.main) << "the server's head moved";
  EXPECT_EQ(parent_of(head), h.main);
  const Anchors after = anchors();
  EXPECT_EQ(after.current, head);
  EXPECT_EQ(after.host.value_or(base::Address{}), base::Address{}) << "nothing stays staged";
  EXPECT_EQ(committed_pins(), std::make_pair(l.base, c.base));
  EXPECT_EQ(read_file(root() / "ext/vendor/c/x.txt"), "one\n");
  EXPECT_EQ(read_file(root() / "ext/lib/a.txt"), "linked text");
}

}  // namespace
}  // namespace vesk::api::repository_testing

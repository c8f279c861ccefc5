// What the caller hears about other working copies: the branch notice names exactly the other live
// instances on the branch, and the instance list reports every record with its branch, branch name,
// current state and whether its directory is gone.
#include "revision/repository/instance_events.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "instance_fixture.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_metadata_store.h"

namespace vesk::revision::testing {
namespace {

class InstanceEvents : public InstanceTest {
 protected:
  const base::Id16 self = id_of(0x11);
  const base::Id16 branch = id_of(0xB1);
};

// Of the six registered instances just two pass: 0x11 is the caller, 0x23 is on the branch but has
// no directory, 0x24 is on branch 0xB2, and 0x25 has no branch anchor at all.
TEST_F(InstanceEvents, BranchNoticeNamesOnlyTheOtherLiveInstancesOnTheBranch) {
  put_registration(self, existing_path("self"));
  put_branch_anchor(self, branch);
  put_registration(id_of(0x21), existing_path("on-branch-a"));
  put_branch_anchor(id_of(0x21), branch);
  put_registration(id_of(0x22), existing_path("on-branch-b"));
  put_branch_anchor(id_of(0x22), branch);
  put_registration(id_of(0x23), gone_path("gone"));
  put_branch_anchor(id_of(0x23), branch);
  put_registration(id_of(0x24), existing_path("other-branch"));
  put_branch_anchor(id_of(0x24), id_of(0xB2));
  put_registration(id_of(0x25), existing_path("no-branch"));

  run(notify_instances_on_branch(instance_context(self), branch));
  ASSERT_EQ(seen_instance_events().size(), 1u);
  const SeenInstanceEvent& seen = seen_instance_events()[0];
  EXPECT_EQ(seen.type, 12u);
  EXPECT_EQ(seen.id, branch);
  std::vector<std::pair<base::Id16, std::string>> named;
  // Ids and paths arrive as parallel lists. They are joined into pairs before sorting, so each
  // path stays with its id and the order of the listing does not matter.
  for (size_t i = 0; i < seen.ids.size(); ++i) named.emplace_back(seen.ids[i], seen.paths[i]);
  std::sort(named.begin(), named.end());
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(named[0], std::make_pair(id_of(0x21), existing_path("on-branch-a")));
  EXPECT_EQ(named[1], std::make_pair(id_of(0x22), existing_path("on-branch-b")));
}

TEST_F(InstanceEvents, BranchNoticeSendsNothingWhenNobodyElseIsThereOrTheListingFails) {
  put_registration(self, existing_path("self"));
  put_branch_anchor(self, branch);
  put_registration(id_of(0x24), existing_path("other-branch"));
  put_branch_anchor(id_of(0x24), id_of(0xB2));
  run(notify_instances_on_branch(instance_context(self), branch));
  EXPECT_TRUE(seen_instance_events().empty());

  // Moving 0x24 onto the branch gives the notice someone to name, so the silence that follows
  // comes from the failing reads and not from an empty list. The recorder is not cleared in
  // between, so the last check covers both calls.
  put_branch_anchor(id_of(0x24), branch);
  store->fail_gets = error_set::ErrorKind::Internal;
  run(notify_instances_on_branch(instance_context(self), branch));
  EXPECT_TRUE(seen_instance_events().empty());
}

TEST_F(InstanceEvents, InstanceListReportsBranchNameCurrentStateAndStaleness) {
  MetadataBlob metadata = new_metadata_buffer();
  // The name is stored under the branch id, and the listing has to look it up from there; the
  // registration holds only an id, a path and a creation time.
  populate_branch_metadata(metadata, branch, "feature", "personal", "someone", 5, {});
  ASSERT_TRUE(run(store_branch_metadata(repository(true, Remote::Offline), branch, metadata)).has_value());

  put_registration(id_of(0x21), existing_path("named"));
  put_branch_anchor(id_of(0x21), branch);
  put_anchor(id_of(0x21), kAnchorCurrentValue, address_of(0xC1).bytes);
  put_registration(id_of(0x22), gone_path("gone"));
  put_branch_anchor(id_of(0x22), id_of(0xB9));  // a branch without records: no name
  // An instance with an empty path and no anchors: it is still reported, with a zero branch id,
  // and is not marked stale, because there is no directory to find missing.
  put_registration(id_of(0x23), "");

  // The context carries no write token, so listing has to work for a read-only caller.
  auto reported = run(report_instances(instance_context(self, false)));
  ASSERT_TRUE(reported.has_value()) << describe(reported);
  // The returned number counts the reported instances and must agree with the events recorded.
  EXPECT_EQ(*reported, 3u);
  auto seen = seen_instance_events();
  ASSERT_EQ(seen.size(), 3u);
  std::sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  for (const auto& event : seen) EXPECT_EQ(event.type, 143u);

  EXPECT_EQ(seen[0].id, id_of(0x21));
  EXPECT_EQ(seen[0].path, existing_path("named"));
  EXPECT_EQ(seen[0].branch, branch);
  EXPECT_EQ(seen[0].branch_name, "feature");
  EXPECT_EQ(seen[0].current, address_of(0xC1));
  EXPECT_EQ(seen[0].stale, 0);

  EXPECT_EQ(seen[1].branch, id_of(0xB9));
  EXPECT_EQ(seen[1].branch_name, "");
  // No current anchor was put for 0x22, so its state is reported as the zero address and the
  // listing does not fail.
  EXPECT_EQ(seen[1].current, base::Address{});
  EXPECT_EQ(seen[1].stale, 1);

  EXPECT_EQ(seen[2].path, "");
  EXPECT_EQ(seen[2].branch, base::Id16{});
  EXPECT_EQ(seen[2].stale, 0);
  // Listing changes nothing.
  EXPECT_NE(registration(id_of(0x22)), storage::MutableValue{});
}

}  // namespace
}  // namespace vesk::revision::testing

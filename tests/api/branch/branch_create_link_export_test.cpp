// Branch create through the export, offline, on a working copy whose current revision has no link but
// whose staged state mounts a linked repository that follows a branch: the new branch follows the
// staged state's links, so the linked repository must be reached; offline it cannot be, the
// creation fails naming it and no branch is recorded.
#include <gtest/gtest.h>

#include "api/revision/revision_fixture.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/branch/branch_names.h"
#include "revision/state/state_links.h"

namespace vesk::api::testing {
namespace {

class BranchCreateLinkExport : public RevisionQueryTest {
 protected:
  void SetUp() override {
    RevisionQueryTest::SetUp();
    const base::Address current = commit({{{"a", 1}}, {{"message", "first"}}, 100});
    with_repository([&](revision::RepositoryRef repository) {
      auto states = revision::repository_states(repository);
      StateBuilder builder(states);
      builder.add(file_node("a", 1), "a");
      revision::Node link;
      link.flags = revision::node_flags::Link;
      link.name_hash = revision::hash_name_casefolded("ext");
      link.address = base::AddressWithId{base::Address{}, kLinked};
      const revision::NodeId ext = builder.add(link, "ext");
      revision::put_link_list(builder.state(),
                              {revision::LinkEntry{kLinked, repository_id(0x63), base::Address{}, ext, 0, 0}});
      revision::set_state_parent(builder.state(), current);
      const base::Address staged = builder.store();
      ASSERT_TRUE(revision::testing::run(revision::store_staged_anchor(repository, staged)).has_value());
      revision::MetadataBlob branch = revision::new_metadata_buffer();
      revision::populate_branch_metadata(branch, kBranch, "main", "", "ci", 1, {});
      ASSERT_TRUE(revision::testing::run(revision::store_branch_metadata(repository, kBranch, branch)).has_value());
    });
  }

  const base::Id16 kLinked = repository_id(0x6B);
};

TEST_F(BranchCreateLinkExport, TheStagedStatesLinksAreFollowed) {
  const std::string name = "topic";
  VeskBranchCreateArgs args{};
  args.branch = view(name);
  QueryHost host;
  auto record = common();
  ASSERT_NE(vesk_branch_create(&record, &args, &host, &QueryHost::callback), 0) << host.result_text();
  const std::string expected = "Failed to connect to link repository " + base::id16_to_hex_string(kLinked);
  EXPECT_NE(host.result_text().find(expected), std::string::npos) << host.result_text();
  with_repository([&](revision::RepositoryRef repository) {
    EXPECT_FALSE(revision::testing::run(revision::lookup_branch_id(repository, name)).has_value());
  });
}

}  // namespace
}  // namespace vesk::api::testing

// Merge start of the one link at a path, through the export, offline, on a working tree whose current
// revision mounts a linked repository at "ext": the linked repository cannot be reached, so the
// link is passed over with event 30 (reason 1), the call succeeds and nothing is staged; a path
// that names no link is refused.
#include <gtest/gtest.h>

#include <cstring>

#include "api/revision/revision_fixture.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/branch/branch_names.h"
#include "revision/state/state_links.h"
#include "vesk/events.h"

namespace vesk::api::testing {
namespace {

// The payload of event 30: the link path, the linked repository id, the reason.
struct LinkSkipped {
  VeskCString path;
  uint8_t repository[16];
  uint8_t reason;
};

class MergeLinkExport : public RevisionQueryTest {
 protected:
  void SetUp() override {
    RevisionQueryTest::SetUp();
    with_repository([&](revision::RepositoryRef repository) {
      auto states = revision::repository_states(repository);
      StateBuilder builder(states);
      revision::Node link;
      link.flags = revision::node_flags::Link;
      link.name_hash = revision::hash_name_casefolded("ext");
      link.address = base::AddressWithId{base::Address{}, kLinked};
      const revision::NodeId ext = builder.add(link, "ext");
      builder.add(directory_node("notes"), "notes");
      revision::put_link_list(builder.state(), {revision::LinkEntry{kLinked, base::Id16{}, base::Address{}, ext, 0, 0}});
      revision::MetadataBlob blob = revision::new_metadata_buffer();
      revision::metadata_blob_set_branch(blob, kBranch);
      builder.set_metadata(blob);
      revision::set_state_revision_number(builder.state(), 1);
      const base::Address stored = builder.store();
      ASSERT_TRUE(revision::testing::run(revision::store_current_anchor(repository, stored)).has_value());
      ASSERT_TRUE(revision::testing::run(revision::store_current_anchor_branch(repository, kBranch)).has_value());
      ASSERT_TRUE(revision::testing::run(revision::store_branch_head(repository, kBranch, stored, true)).has_value());
      revision::MetadataBlob branch = revision::new_metadata_buffer();
      revision::populate_branch_metadata(branch, kBranch, "main", "", "ci", 1, {});
      ASSERT_TRUE(revision::testing::run(revision::store_branch_metadata(repository, kBranch, branch)).has_value());
      ASSERT_TRUE(revision::testing::run(revision::store_branch_name_mapping(repository, "main", kBranch)).has_value());
    });
  }

  int32_t merge_link(QueryHost& host, const std::string& link) {
    const std::string branch = "main";
    VeskBranchMergeStartArgs args{};
    args.branch = view(branch);
    args.no_commit = 1;
    args.link = view(link);
    auto record = common();
    return vesk_branch_merge_start(&record, &args, &host, &QueryHost::callback);
  }

  bool staged_anchor_written() {
    bool written = false;
    with_repository([&](revision::RepositoryRef repository) {
      auto staged = revision::testing::run(revision::load_staged_anchor(repository));
      written = staged.has_value() && staged->has_value();
    });
    return written;
  }

  const base::Id16 kLinked = repository_id(0x6B);
};

TEST_F(MergeLinkExport, AnUnreachableLinkIsPassedOverWithItsReason) {
  QueryHost host;
  ASSERT_EQ(merge_link(host, "ext"), 0) << host.result_text();
  const auto skipped = host.data_of<LinkSkipped>(VESK_EVENT_LINK_MERGE_LAST);
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].reason, 1);
  EXPECT_EQ(std::memcmp(skipped[0].repository, kLinked.bytes.data(), 16), 0);
  EXPECT_FALSE(staged_anchor_written());
}

TEST_F(MergeLinkExport, APathThatNamesNoLinkIsRefused) {
  for (const char* link : {"notes", "missing"}) {
    SCOPED_TRACE(link);
    QueryHost host;
    EXPECT_NE(merge_link(host, link), 0) << host.result_text();
    EXPECT_TRUE(host.data_of<LinkSkipped>(VESK_EVENT_LINK_MERGE_LAST).empty());
    EXPECT_FALSE(staged_anchor_written());
  }
}

}  // namespace
}  // namespace vesk::api::testing

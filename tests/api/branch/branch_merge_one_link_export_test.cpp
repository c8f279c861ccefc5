// A merge of the one link at ext through vesk_branch_merge_start, in a working copy whose linked
// repository is reachable: the source branch adds lib/new.txt in the linked repository and
// extra.txt in the host. The linked repository merges it and the host's staged state moves the link
// to that merge, whose new file is written below the link; the host's own content stays unmerged
// and its current revision is unchanged.
#include <filesystem>

#include "api/repository/cloned_linking_host.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/branch/branch_names.h"
#include "revision/state/state_load.h"

namespace vesk::api::repository_testing {
namespace {

using revision::testing::read_file;
using revision::testing::run;

class MergeOneLinkExport : public ClonedLinkingHost {
 protected:
  // The source branch's head in the linked repository (lib/ with a.txt and new.txt on top of the
  // pin) and in the host (extra.txt added to its first revision), on both servers.
  void publish_source_branch() {
    revision::RepositoryRef linked = source_repository(linked_id);
    revision::StateRef linked_state = lib_state(linked, {{"a.txt", "linked text"}, {"new.txt", "new"}});
    revision::set_state_metadata_address(*linked_state, revision_metadata(source, "linked source"));
    revision::set_state_revision_number(*linked_state, 2);
    revision::set_state_parent(*linked_state, pinned);
    const base::Address linked_head =
        run(revision::store_revision_state(linked_state, revision::repository_states(linked))).value();

    revision::StateRef state = revision::new_empty_state();
    add_file(state, "top.txt", "top", revision::kRootNode);
    add_file(state, "extra.txt", "extra", revision::kRootNode);
    add_ext_link(state);
    revision::set_state_metadata_address(*state, revision_metadata(source, "host source"));
    revision::set_state_revision_number(*state, 2);
    revision::set_state_parent(*state, host_head);
    host_source_head = store(state);

    revision::MetadataBlob branch = revision::new_metadata_buffer();
    revision::populate_branch_metadata(branch, source, "feature", "", "alice", 1, {});
    const base::Address branch_metadata = store_blob(branch);
    serve_stored();
    revision_service->by_id[source] = revision::RemoteBranchInfo{source, host_source_head, branch_metadata, false};
    revision_service->by_name["feature"] = revision_service->by_id[source];
    linked_service->by_id[linked_main] = revision::RemoteBranchInfo{linked_main, pinned, base::Address{}, false};
    linked_service->by_id[source] = revision::RemoteBranchInfo{source, linked_head, base::Address{}, false};
  }

  const base::Id16 source = revision::clone_testing::id_filled(0x43);
  base::Address host_source_head;
};

TEST_F(MergeOneLinkExport, TheLinkMovesToItsMergeAndTheHostIsNotMerged) {
  publish_linking_host();
  publish_source_branch();
  Host cloning;
  ASSERT_EQ(clone_through_export(cloning), 0) << cloning.result_text();

  const std::string path = root().string(), branch = "feature", link = "ext";
  VeskCommonArgs common = common_for(path);
  VeskBranchMergeStartArgs args{};
  args.branch = view(branch);
  args.no_commit = 1;
  args.link = view(link);
  Host merging;
  ASSERT_EQ(vesk_branch_merge_start(&common, &args, &merging, &Host::callback), 0) << merging.result_text();
  EXPECT_TRUE(merging.events_of(VESK_EVENT_LINK_MERGE_LAST).empty()) << "the link takes part";

  EXPECT_EQ(read_file(root() / "ext/lib/new.txt"), "new");
  EXPECT_FALSE(std::filesystem::exists(root() / "extra.txt")) << "only the link is merged";
  base::Address current;
  std::optional<base::Address> linked_merge;
  std::vector<revision::LinkEntry> staged_links;
  with_clone([&](revision::RepositoryRef host) {
    current = run(revision::load_current_anchor(host)).value().address;
    const std::optional<base::Address> staged = run(revision::load_staged_anchor(host)).value();
    ASSERT_TRUE(staged.has_value());
    auto states = revision::repository_states(host);
    auto state = run(revision::deserialize_state(*staged, *states)).value();
    staged_links = run(revision::load_link_list(state, *states)).value();
    linked_merge = run(revision::load_staged_anchor(run(revision::connect_repository_remote(host, linked_id)))).value();
  });
  EXPECT_EQ(current, host_head);
  ASSERT_EQ(staged_links.size(), 1u);
  ASSERT_TRUE(linked_merge.has_value()) << "the linked repository keeps its merge staged";
  EXPECT_NE(*linked_merge, pinned);
  EXPECT_EQ(staged_links[0].signature, *linked_merge) << "the link pins the linked repository's merge";
}

}  // namespace
}  // namespace vesk::api::repository_testing

// A revert through vesk_revision_revert of a revision that changed only files of the linked
// repository at ext: the revision rewrote lib/a.txt and added lib/new.txt there. The revert writes
// the old text back below the link and removes the added file, stages both in the linked
// repository's staged state (the host's link pins it) and leaves the host's own nodes alone, among
// them zz.txt, whose node id in the host equals the id of lib/new.txt in the linked repository; the
// commit re-points the host's link at the linked repository's new revision. A revert that would move
// a file between the host and the linked repository is refused before anything is written.
#include <filesystem>
#include <string>

#include "api/repository/linked_change_host.h"

namespace vesk::api::repository_testing {
namespace {

using revision::testing::read_file;
using revision::testing::run;

class RevertLinkExport : public LinkedChangeHost {
 protected:
  int32_t revert(Host& host, uint8_t no_commit) {
    const std::string path = root().string(), revision = base::address32_to_hex_string(changing),
                      message = "revert the linked change";
    VeskCommonArgs common = common_for(path);
    VeskRevisionRevertArgs args{};
    args.revision = view(revision);
    args.message = view(message);
    args.no_commit = no_commit;
    return vesk_revision_revert(&common, &args, &host, &Host::callback);
  }

  int32_t commit(Host& host) {
    const std::string path = root().string(), message = "revert committed";
    VeskCommonArgs common = common_for(path);
    VeskRevisionCommitArgs args{};
    args.message = view(message);
    return vesk_revision_commit(&common, &args, &host, &Host::callback);
  }
};

TEST_F(RevertLinkExport, TheLinkedFilesAreRevertedStagedThereAndCommittedThroughTheLink) {
  publish_first();
  publish_linked_change();
  Host cloning;
  ASSERT_EQ(clone_through_export(cloning), 0) << cloning.result_text();
  ASSERT_EQ(read_file(root() / "ext/lib/a.txt"), "changed text");
  const Seen before = seen_in(false);
  ASSERT_EQ(before.own, revision::node_flags::File);
  ASSERT_EQ(own_file, 3u) << "the host's file shares its node id with lib/new.txt of the linked repository";

  Host reverting;
  ASSERT_EQ(revert(reverting, 1), 0) << reverting.result_text();
  EXPECT_EQ(read_file(root() / "ext/lib/a.txt"), "linked text");
  EXPECT_FALSE(std::filesystem::exists(root() / "ext/lib/new.txt"));
  EXPECT_EQ(read_file(root() / "zz.txt"), "the host's own");
  const Seen staged = seen_in(true);
  EXPECT_EQ(staged.own, revision::node_flags::File) << "the host's own node is not staged";
  EXPECT_NE(staged.pin, changed_pin) << "the host's staged link pins the linked repository's staged state";
  EXPECT_TRUE(revision::has_all(staged.a, revision::node_flags::StagedMerge)) << staged.a;
  EXPECT_EQ(staged.a_size, std::string("linked text").size());
  EXPECT_TRUE(revision::has_all(staged.added, revision::node_flags::StagedDelete)) << staged.added;

  Host committing;
  ASSERT_EQ(commit(committing), 0) << committing.result_text();
  const Seen committed = seen_in(false);
  EXPECT_NE(committed.pin, changed_pin) << "the commit re-points the host's link";
  EXPECT_EQ(committed.own, revision::node_flags::File);
  EXPECT_EQ(committed.a & revision::node_flags::StagedBits, 0);
  EXPECT_EQ(committed.a_size, std::string("linked text").size());
  EXPECT_EQ(committed.added, 0xFFFF) << "lib/new.txt is gone from the linked repository's revision";
}

// The revision moved lib/a.txt of the linked repository to lib/moved.txt; its revert moves the file
// back inside the linked repository's staged state. The host's zz.txt has the moved file's node id
// and stays where it is, unstaged.
TEST_F(RevertLinkExport, AMoveInsideTheLinkedRepositoryIsRevertedThereAndLeavesTheHostsNodesAlone) {
  publish_first();
  publish_linked_move();
  Host cloning;
  ASSERT_EQ(clone_through_export(cloning), 0) << cloning.result_text();
  ASSERT_EQ(read_file(root() / "ext/lib/moved.txt"), "linked text");
  ASSERT_EQ(own_file, 3u) << "the host's file shares its node id with lib/moved.txt of the linked repository";

  Host reverting;
  ASSERT_EQ(revert(reverting, 1), 0) << reverting.result_text();
  EXPECT_EQ(read_file(root() / "ext/lib/a.txt"), "linked text");
  EXPECT_FALSE(std::filesystem::exists(root() / "ext/lib/moved.txt"));
  EXPECT_EQ(read_file(root() / "zz.txt"), "the host's own");
  const Seen staged = seen_in(true);
  EXPECT_EQ(staged.own, revision::node_flags::File) << "the host's own node is not staged";
  EXPECT_TRUE(revision::has_all(staged.a, revision::node_flags::StagedMove)) << staged.a;
  EXPECT_EQ(staged.moved, 0xFFFF) << "the moved name is gone from the linked repository's staged state";
  EXPECT_NE(staged.pin, changed_pin) << "the host's staged link pins the linked repository's staged state";

  Host committing;
  ASSERT_EQ(commit(committing), 0) << committing.result_text();
  const Seen committed = seen_in(false);
  EXPECT_EQ(committed.own, revision::node_flags::File);
  EXPECT_EQ(committed.a & revision::node_flags::StagedBits, 0);
  EXPECT_EQ(committed.moved, 0xFFFF);
  EXPECT_NE(committed.pin, changed_pin) << "the commit re-points the host's link";
}

// The revision moved lib/a.txt out of the linked repository into the host; its revert would move
// the host's moved.txt back into the linked repository, which no one state can stage. It is refused
// before the working tree, the staged states or the anchors change.
TEST_F(RevertLinkExport, AMoveBetweenTheHostAndTheLinkedRepositoryIsRefusedBeforeAnythingIsWritten) {
  publish_first();
  publish_move_out_of_link();
  Host cloning;
  ASSERT_EQ(clone_through_export(cloning), 0) << cloning.result_text();
  ASSERT_EQ(read_file(root() / "moved.txt"), "linked text");
  ASSERT_FALSE(std::filesystem::exists(root() / "ext/lib/a.txt"));
  const Seen before = seen_in(false);
  const auto anchors = staged_anchors();

  Host reverting;
  EXPECT_NE(revert(reverting, 1), 0);
  EXPECT_NE(reverting.result_text().find(
                "Cannot stage the move of moved.txt to ext/lib/a.txt: the two paths lie in different repositories"),
            std::string::npos)
      << reverting.result_text();
  EXPECT_EQ(read_file(root() / "moved.txt"), "linked text");
  EXPECT_FALSE(std::filesystem::exists(root() / "ext/lib/a.txt"));
  EXPECT_EQ(read_file(root() / "ext/lib/b.txt"), "kept") << "the revert's deletion is not made either";
  EXPECT_EQ(staged_anchors(), anchors);
  EXPECT_EQ(seen_in(false).pin, before.pin);
  EXPECT_EQ(seen_in(true).pin, before.pin) << "nothing is staged";
}

}  // namespace
}  // namespace vesk::api::repository_testing

// Conflicts inside a linked repository resolved through the merge exports: the host links the
// linked repository at ext, and main and the source branch each changed the same three files of it
// on top of a common base. The merge start leaves the three conflicts below ext; one is resolved
// with mine, one with theirs and one with the text the user wrote. Each file then holds the chosen
// content, the linked repository's staged merge carries the resolution on the file, and the commit
// records a merge revision of the linked repository holding those contents, pinned by the host's
// new revision.
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "api/branch/conflicting_linked_branches.h"
#include "vesk/events.h"

namespace vesk::api::repository_testing {
namespace {

using revision::testing::read_file;

class MergeResolveInsideLink : public ConflictingLinkedBranches {
 protected:
  // One resolution export on the working-tree path `below_ext`.
  template <class Args, class Export>
  int32_t resolve(Host& host, Export call, const std::string& below_ext) {
    const std::string path = root().string(), file = (root() / "ext" / below_ext).string();
    VeskCommonArgs common = common_for(path);
    const VeskStringView views[] = {view(file)};
    Args args{VeskStringViewArray{views, 1}};
    return call(&common, &args, &host, &Host::callback);
  }
};

TEST_F(MergeResolveInsideLink, MineTheirsAndAWrittenTextAreStagedInTheLinkAndCommittedThroughIt) {
  publish_conflicting_branches();
  Host cloning;
  ASSERT_EQ(clone_through_export(cloning), 0) << cloning.result_text();

  Host merging;
  ASSERT_EQ(merge(merging), 0) << merging.result_text();
  EXPECT_TRUE(merging.events_of(VESK_EVENT_REVISION_COMMITTED).empty()) << "the conflicts stop the commit";
  const Linked unresolved = linked_at_ext(false);
  ASSERT_EQ(unresolved.merge_parent, l_source);

  Host mine, theirs, both;
  EXPECT_EQ(resolve<VeskBranchMergeResolveMineArgs>(mine, vesk_branch_merge_resolve_mine, "lib/mine.txt"), 0)
      << mine.result_text();
  EXPECT_EQ(resolve<VeskBranchMergeResolveTheirsArgs>(theirs, vesk_branch_merge_resolve_theirs, "lib/theirs.txt"), 0)
      << theirs.result_text();
  std::ofstream(root() / "ext/lib/both.txt", std::ios::binary | std::ios::trunc) << "both\n";
  EXPECT_EQ(resolve<VeskBranchMergeResolveArgs>(both, vesk_branch_merge_resolve, "lib/both.txt"), 0)
      << both.result_text();

  EXPECT_EQ(read_file(root() / "ext/lib/mine.txt"), "main side\n");
  EXPECT_EQ(read_file(root() / "ext/lib/theirs.txt"), "feature\n");
  EXPECT_EQ(read_file(root() / "ext/lib/both.txt"), "both\n");
  const Linked resolved = linked_at_ext(false);
  EXPECT_NE(resolved.pin, unresolved.pin) << "the host's staged link follows the resolutions";
  EXPECT_EQ(resolved.merge_parent, l_source) << "the linked merge stays pending";
  using namespace revision::node_flags;
  const std::vector<std::pair<std::string, revision::NodeFlags>> marks{
      {"mine.txt", revision::NodeFlags(StagedMergeResolved | StagedMergeMine)},
      {"theirs.txt", revision::NodeFlags(StagedMergeResolved | StagedMergeTheirs)},
      {"both.txt", StagedMergeResolved},
  };
  for (const auto& [name, bits] : marks) {
    ASSERT_TRUE(resolved.files.contains(name)) << name;
    EXPECT_EQ(revision::NodeFlags(resolved.files.at(name).first & StagedMergeBits), bits) << name;
  }

  Host committing;
  ASSERT_EQ(commit_through_export(committing), 0) << committing.result_text();
  const Linked committed = linked_at_ext(true);
  EXPECT_NE(committed.pin, l_main) << "the host's new revision pins the linked merge";
  EXPECT_EQ(committed.parent, l_main);
  EXPECT_EQ(committed.merge_parent, l_source);
  const revision::RepositoryRef linked = source_repository(linked_id);
  const std::vector<std::pair<std::string, std::string>> contents{
      {"mine.txt", "main side\n"}, {"theirs.txt", "feature\n"}, {"both.txt", "both\n"}};
  for (const auto& [name, text] : contents) {
    ASSERT_TRUE(committed.files.contains(name)) << name;
    EXPECT_EQ(committed.files.at(name).second, stored_file(linked, name, text).address.address) << name;
  }
}

}  // namespace
}  // namespace vesk::api::repository_testing

// A merge restart of a path inside the linked repository at ext, where main and the source branch
// each changed the same files: whether the merge took every link (the linked repository's merge
// left the conflicts below ext) or left the links out (the host's merge is pending, the linked
// files as main has them), the restart is refused before anything is written. The working file
// keeps what the user wrote, no conflict file appears, and neither the host's nor the linked
// repository's staged state changes.
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "api/branch/conflicting_linked_branches.h"

namespace vesk::api::repository_testing {
namespace {

using revision::testing::read_file;
using revision::testing::run;

struct RestartInsideLinkCase {
  const char* name;
  bool ignore_links;
};

void PrintTo(const RestartInsideLinkCase& row, std::ostream* out) { *out << row.name; }

class MergeRestartInsideLink : public ConflictingLinkedBranches,
                               public ::testing::WithParamInterface<RestartInsideLinkCase> {
 protected:
  int32_t restart(Host& host, const std::string& below_ext) {
    const std::string path = root().string(), file = (root() / "ext" / below_ext).string();
    VeskCommonArgs common = common_for(path);
    const VeskStringView views[] = {view(file)};
    VeskBranchMergeRestartArgs args{VeskStringViewArray{views, 1}};
    return vesk_branch_merge_restart(&common, &args, &host, &Host::callback);
  }

  // The staged anchors of the host and of the linked repository.
  std::pair<std::optional<base::Address>, std::optional<base::Address>> staged_anchors() {
    std::pair<std::optional<base::Address>, std::optional<base::Address>> anchors;
    with_clone([&](revision::RepositoryRef host) {
      anchors.first = run(revision::load_staged_anchor(host)).value();
      anchors.second =
          run(revision::load_staged_anchor(run(revision::connect_repository_remote(host, linked_id)))).value();
    });
    return anchors;
  }
};

TEST_P(MergeRestartInsideLink, IsRefusedBeforeAnythingIsWritten) {
  const RestartInsideLinkCase& row = GetParam();
  publish_conflicting_branches();
  Host cloning;
  ASSERT_EQ(clone_through_export(cloning), 0) << cloning.result_text();
  Host merging;
  ASSERT_EQ(merge(merging, row.ignore_links, true), 0) << merging.result_text();
  const std::filesystem::path working = root() / "ext/lib/mine.txt";
  std::ofstream(working, std::ios::binary | std::ios::trunc) << "the user's text\n";
  std::filesystem::remove(root() / "ext/lib/mine.txt~theirs");
  std::filesystem::remove(root() / "ext/lib/mine.txt~base");
  std::filesystem::remove(root() / "ext/lib/mine.txt~mine");
  const auto anchors = staged_anchors();
  const Linked before = linked_at_ext(false);

  Host restarting;
  EXPECT_NE(restart(restarting, "lib/mine.txt"), 0);
  EXPECT_NE(
      restarting.result_text().find("Cannot restart the merge of ext/lib/mine.txt: it lies in a linked repository"),
      std::string::npos)
      << restarting.result_text();
  EXPECT_EQ(read_file(working), "the user's text\n");
  for (const char* side : {"~theirs", "~base", "~mine"}) {
    EXPECT_FALSE(std::filesystem::exists(root() / (std::string("ext/lib/mine.txt") + side))) << side;
  }
  EXPECT_EQ(staged_anchors(), anchors);
  EXPECT_EQ(linked_at_ext(false).files, before.files);
}

INSTANTIATE_TEST_SUITE_P(Merges, MergeRestartInsideLink,
                         ::testing::Values(RestartInsideLinkCase{"WithEveryLink", false},
                                           RestartInsideLinkCase{"WithTheLinksLeftOut", true}),
                         [](const ::testing::TestParamInfo<RestartInsideLinkCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vesk::api::repository_testing

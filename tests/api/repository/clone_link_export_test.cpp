// A clone through vesk_repository_clone of a repository that links another one: the working tree
// holds the host's files and, under the link's directory, the linked repository's files at their
// pinned revision, all recorded clean, so a status scan right after finds no change.
#include "api/repository/cloned_linking_host.h"
#include "revision/scan/mtime_records.h"

namespace vesk::api::repository_testing {
namespace {

using revision::testing::read_file;
using revision::testing::run;

class CloneLinkExport : public ClonedLinkingHost {
 protected:
  // The record of `path` under the repository `owner` (the host when zero).
  revision::FileMtimeRecord recorded_mtime(base::Id16 owner, const char* path) {
    revision::FileMtimeRecord recorded;
    with_clone([&](revision::RepositoryRef repository) {
      if (owner != base::Id16{}) repository = run(revision::connect_repository_remote(repository, owner));
      recorded = run(revision::load_file_mtime(repository, revision::testing::test_path(path)));
    });
    return recorded;
  }
};

TEST_F(CloneLinkExport, TheLinkedFilesAreWrittenAtTheirPinAndRecordedClean) {
  publish_linking_host();
  Host cloning;
  ASSERT_EQ(clone_through_export(cloning), 0) << cloning.result_text();
  EXPECT_EQ(read_file(root() / "top.txt"), "top");
  EXPECT_EQ(read_file(root() / "ext/lib/a.txt"), "linked text");
  // A file written just before the records are made has none (its times are too recent to vouch
  // for); any record is its own repository's.
  EXPECT_EQ(recorded_mtime(linked_id, "top.txt"), revision::FileMtimeRecord{});
  EXPECT_EQ(recorded_mtime(base::Id16{}, "ext/lib/a.txt"), revision::FileMtimeRecord{});

  const std::string path = root().string();
  VeskCommonArgs common = common_for(path);
  VeskRepositoryStatusArgs scan{};
  scan.scan = 1;
  Host status;
  ASSERT_EQ(vesk_repository_status(&common, &scan, &status, &Host::callback), 0) << status.result_text();
  EXPECT_TRUE(status.events_of(VESK_EVENT_REPOSITORY_STATUS_CHANGES).empty());
}

}  // namespace
}  // namespace vesk::api::repository_testing

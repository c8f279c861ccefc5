// A merge through vesk_branch_merge_start in a working copy of three repositories reached through
// their servers: the host links the linked repository at ext, which links an inner repository at
// vendor/c. Main and the source branch each moved every link to a revision of their own on top of a
// common base. When the source branch changed the inner repository, a merge of the linked
// repository would reach a link two levels below the host, whose conflicts it cannot hold: the
// merge is refused before anything is written, in every link mode. When the source branch left the
// inner repository where the base had it, the linked repository's own change is merged and
// committed. A linked server that answers whether it has the source branch but then fails the
// lookup of its head fails the merge, before anything is written.
#include <algorithm>
#include <filesystem>

#include "api/repository/nested_linking_host.h"
#include "revision/branch/branch_heads.h"
#include "vesk/events.h"

namespace vesk::api::repository_testing {
namespace {

using revision::testing::read_file;
using revision::testing::run;

class MergeNestedLinks : public NestedLinkingHost {
 protected:
  int32_t merge(Host& host, const std::string& link) {
    const std::string path = root().string(), branch = "feature";
    VeskCommonArgs common = common_for(path);
    VeskBranchMergeStartArgs args{};
    args.branch = view(branch);
    args.link = view(link);
    return vesk_branch_merge_start(&common, &args, &host, &Host::callback);
  }
};

TEST_F(MergeNestedLinks, AChangeTwoLinksDownIsRefusedBeforeAnythingIsWritten) {
  publish(true);
  Host cloning;
  ASSERT_EQ(clone_through_export(cloning), 0) << cloning.result_text();
  ASSERT_EQ(read_file(root() / "ext/vendor/c/x.txt"), "main\n");
  const Anchors before = anchors();
  ASSERT_EQ(before.current, h.main);

  for (const std::string link : {"", "ext"}) {
    SCOPED_TRACE("link " + link);
    Host merging;
    EXPECT_NE(merge(merging, link), 0);
    EXPECT_NE(merging.result_text().find("Cannot merge link ext: vendor/c/x.txt lies in a repository linked inside it"),
              std::string::npos)
        << merging.result_text();
    EXPECT_TRUE(merging.events_of(VESK_EVENT_REVISION_COMMITTED).empty());
    const Anchors after = anchors();
    EXPECT_EQ(after.current, h.main);
    EXPECT_EQ(after.host, before.host);
    EXPECT_EQ(after.linked, before.linked);
    EXPECT_EQ(after.inner, before.inner);
    EXPECT_EQ(read_file(root() / "ext/vendor/c/x.txt"), "main\n") << "main's change is kept";
    EXPECT_EQ(committed_pins(), std::make_pair(main_pin, inner_main_pin));
  }
}

TEST_F(MergeNestedLinks, TheLinkedRepositorysOwnChangeIsMergedWhenTheInnerOneKeptItsBase) {
  publish(false);
  Host cloning;
  ASSERT_EQ(clone_through_export(cloning), 0) << cloning.result_text();

  Host merging;
  ASSERT_EQ(merge(merging, ""), 0) << merging.result_text();
  EXPECT_EQ(read_file(root() / "ext/lib/new.txt"), "new");
  EXPECT_EQ(read_file(root() / "ext/vendor/c/x.txt"), "main\n");
  const auto [ext_pin, inner_pin] = committed_pins();
  EXPECT_NE(ext_pin, main_pin) << "the linked repository's merge is committed";
  EXPECT_EQ(inner_pin, inner_main_pin) << "the inner repository stays at main's revision";
}

// Only a server that answers that it lacks the branch lets the merge take the local head; a failed
// lookup would have it merge a head older than the server's without a word.
TEST_F(MergeNestedLinks, AFailedLookupOfTheSourceHeadOnTheLinkedServerFailsTheMergeBeforeAnythingIsWritten) {
  publish(false);
  Host cloning;
  ASSERT_EQ(clone_through_export(cloning), 0) << cloning.result_text();
  const Anchors before = anchors();

  for (const std::string link : {"", "ext"}) {
    SCOPED_TRACE("link " + link);
    linked_service->failing_lookups = revision::testing::FakeRevisionClient::FailingLookups{feature, 1};
    Host merging;
    EXPECT_NE(merge(merging, link), 0);
    EXPECT_EQ(merging.result_text(), "Disconnected from server") << "the server's failure is kept";
    const std::vector<std::string> trace = merging.trace_messages();
    EXPECT_NE(std::find(trace.begin(), trace.end(), "loading remote branch latest"), trace.end());
    EXPECT_TRUE(merging.events_of(VESK_EVENT_REVISION_COMMITTED).empty());
    const Anchors after = anchors();
    EXPECT_EQ(after.current, h.main);
    EXPECT_EQ(after.host, before.host);
    EXPECT_EQ(after.linked, before.linked);
    EXPECT_EQ(after.inner, before.inner);
    EXPECT_FALSE(std::filesystem::exists(root() / "ext/lib/new.txt"));
    EXPECT_EQ(read_file(root() / "ext/lib/a.txt"), "linked text");
    EXPECT_EQ(read_file(root() / "ext/vendor/c/x.txt"), "main\n");
    EXPECT_EQ(committed_pins(), std::make_pair(main_pin, inner_main_pin));
  }
}

}  // namespace
}  // namespace vesk::api::repository_testing

// A merge through vesk_branch_merge_start in a working copy of three repositories reached through
// their servers: the host links the linked repository at ext, which links an inner repository at
// vendor/c. Main and the source branch each moved every link to a revision of their own on top of a
// common base. When the source branch changed the inner repository, a merge of the linked
// repository would reach a link two levels below the host, whose conflicts it cannot hold: the
// merge is refused before anything is written, in every link mode, and so is a merge of the one
// link vendor/c inside the linked repository. When the source branch left the inner repository
// where the base had it, the linked repository's own change is merged and committed; a link the
// source branch added there is brought in below ext only, and a dry run writes none of it. A linked
// server that answers whether it has the source branch but then fails the lookup of its head fails
// the merge, before anything is written; the host's server failing the lookup of the host's source
// head fails it before the host is merged, and the merge resumes once the server answers.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/repository/nested_linking_host.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_metadata.h"
#include "revision/state/state_load.h"
#include "vesk/events.h"

namespace vesk::api::repository_testing {
namespace {

using revision::testing::read_file;
using revision::testing::run;

class MergeNestedLinks : public NestedLinkingHost {
 protected:
  // The added repository's only revision: d.txt.
  base::Address commit_added() {
    revision::RepositoryRef added = source_repository(added_id);
    revision::StateRef state = revision::new_empty_state();
    add_node(state, revision::repository_states(added), stored_file(added, "d.txt", "added\n"), "d.txt",
             revision::kRootNode);
    return commit(added, state, added_main, 1, {});
  }

  // What the source branch does besides moving every link: it changes x.txt in the inner
  // repository, or else adds lib/new.txt in the linked repository; it may add a link to a fourth
  // repository at vendor/d in the linked repository or at dep in the host.
  struct SourceChanges {
    bool inner = false;
    bool link_in_linked = false;
    bool link_in_host = false;
  };

  // Every repository at its base and main's head, and the source branch's head on top of the base.
  void publish(SourceChanges changes) {
    const revision::RepositoryRef inner = source_repository(inner_id), linked = source_repository(linked_id);
    c.base = commit(inner, inner_state("one\n"), inner_main, 1, {});
    c.main = commit(inner, inner_state("main\n"), inner_main, 2, c.base);
    c.source = changes.inner ? commit(inner, inner_state("source\n"), feature, 2, c.base) : c.base;
    std::optional<base::Address> added;
    if (changes.link_in_linked || changes.link_in_host) added = commit_added();
    const std::vector<std::pair<std::string, std::string>> lib{{"a.txt", "linked text"}};
    std::vector<std::pair<std::string, std::string>> source_lib = lib;
    if (!changes.inner) source_lib.emplace_back("new.txt", "new");
    l.base = commit(linked, linked_state(lib, c.base), linked_main, 1, {});
    l.main = commit(linked, linked_state(lib, c.main), linked_main, 2, l.base);
    l.source = commit(linked, linked_state(source_lib, c.source, changes.link_in_linked ? added : std::nullopt),
                      feature, 2, l.base);
    h.base = commit(source, host_state(l.base), revision::default_branch_id(), 1, {});
    h.main = commit(source, host_state(l.main), revision::default_branch_id(), 2, h.base);
    h.source = commit(source, host_state(l.source, changes.link_in_host ? added : std::nullopt), feature, 2, h.base);
    main_pin = l.main;
    inner_main_pin = c.main;

    ClonedLinkingHost::publish(h.main);
    const base::Address branch_metadata = feature_metadata(h.base, revision::default_branch_id());
    const base::Address linked_metadata = feature_metadata(l.base, linked_main);
    const base::Address inner_metadata = feature_metadata(c.base, inner_main);
    serve_stored();
    for (auto& [address, entry] : source_content->entries()) {
      inner_connection->storage().insert(address, entry.header, entry.payload.value_or(std::vector<uint8_t>{}));
    }
    revision_service->by_id[feature] = revision::RemoteBranchInfo{feature, h.source, branch_metadata, false};
    revision_service->by_name["feature"] = revision_service->by_id[feature];
    linked_service->by_id[linked_main] = revision::RemoteBranchInfo{linked_main, l.main, base::Address{}, false};
    linked_service->by_id[feature] = revision::RemoteBranchInfo{feature, l.source, linked_metadata, false};
    inner_service->by_id[inner_main] = revision::RemoteBranchInfo{inner_main, c.main, base::Address{}, false};
    inner_service->by_id[feature] = revision::RemoteBranchInfo{feature, c.source, inner_metadata, false};
  }

  int32_t merge(Host& host, const std::string& link, bool dry_run = false) {
    const std::string path = root().string(), branch = "feature";
    VeskCommonArgs common = common_for(path);
    common.dry_run = dry_run ? 1 : 0;
    VeskBranchMergeStartArgs args{};
    args.branch = view(branch);
    args.link = view(link);
    return vesk_branch_merge_start(&common, &args, &host, &Host::callback);
  }

};

TEST_F(MergeNestedLinks, AChangeTwoLinksDownIsRefusedBeforeAnythingIsWritten) {
  publish({.inner = true});
  Host cloning;
  ASSERT_EQ(clone_through_export(cloning), 0) << cloning.result_text();
  ASSERT_EQ(read_file(root() / "ext/vendor/c/x.txt"), "main\n");
  const Anchors before = anchors();
  ASSERT_EQ(before.current, h.main);

  // Every link, the one link ext, and the one link inside the linked repository.
  const std::pair<std::string, std::string> refusals[] = {
      {"", "Cannot merge link ext: vendor/c/x.txt lies in a repository linked inside it"},
      {"ext", "Cannot merge link ext: vendor/c/x.txt lies in a repository linked inside it"},
      {"ext/vendor/c", "Cannot merge link ext: vendor/c lies in a repository linked inside it"},
  };
  for (const auto& [link, message] : refusals) {
    SCOPED_TRACE("link " + link);
    Host merging;
    EXPECT_NE(merge(merging, link), 0);
    EXPECT_NE(merging.result_text().find(message), std::string::npos) << merging.result_text();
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
  publish({});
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

// The linked repository's merge only stages: the link vendor/d that the source branch added there
// is brought in when the host moves ext to that merge, below ext, and nowhere else.
TEST_F(MergeNestedLinks, ALinkAddedInTheLinkedRepositoryIsWrittenOnlyBelowItsLink) {
  publish({.link_in_linked = true});
  Host cloning;
  ASSERT_EQ(clone_through_export(cloning), 0) << cloning.result_text();

  Host merging;
  ASSERT_EQ(merge(merging, ""), 0) << merging.result_text();
  EXPECT_EQ(read_file(root() / "ext/lib/new.txt"), "new");
  EXPECT_EQ(read_file(root() / "ext/vendor/d/d.txt"), "added\n");
  EXPECT_FALSE(std::filesystem::exists(root() / "vendor")) << "nothing is written at the linked path under the host";
  EXPECT_NE(committed_pins().first, main_pin) << "the linked repository's merge is committed";
}

// A dry run merges every repository but writes no file, not even of a link the source branch added
// to the host or to the linked repository, and stages nothing.
TEST_F(MergeNestedLinks, ADryRunWritesNoFileOfTheLinksTheSourceAdded) {
  publish({.link_in_linked = true, .link_in_host = true});
  Host cloning;
  ASSERT_EQ(clone_through_export(cloning), 0) << cloning.result_text();
  const Anchors before = anchors();

  Host merging;
  ASSERT_EQ(merge(merging, "", true), 0) << merging.result_text();
  for (const char* path : {"dep", "vendor", "ext/vendor/d", "ext/lib/new.txt"}) {
    EXPECT_FALSE(std::filesystem::exists(root() / path)) << path;
  }
  EXPECT_EQ(read_file(root() / "ext/vendor/c/x.txt"), "main\n");
  const Anchors after = anchors();
  EXPECT_EQ(after.current, before.current);
  EXPECT_EQ(after.host, before.host);
  EXPECT_EQ(after.linked, before.linked);
  EXPECT_EQ(after.inner, before.inner);
}

// Only a server that answers that it lacks the branch lets the merge take the local head; a failed
// lookup would have it merge a head older than the server's without a word.
TEST_F(MergeNestedLinks, AFailedLookupOfTheSourceHeadOnTheLinkedServerFailsTheMergeBeforeAnythingIsWritten) {
  publish({});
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

// The host's own source head is looked up on the host's server once every link is merged: a failed
// lookup, rather than an answer that the server lacks the branch, fails the merge there. Only the
// links' merges, kept to be resumed, were stored by then; nothing is committed and no file is
// written, and the merge started again once the server answers goes on to its end.
TEST_F(MergeNestedLinks, AFailedLookupOfTheSourceHeadOnTheHostsServerFailsTheMergeBeforeTheHostIsMerged) {
  publish({});
  Host cloning;
  ASSERT_EQ(clone_through_export(cloning), 0) << cloning.result_text();

  revision_service->failing_lookups = revision::testing::FakeRevisionClient::FailingLookups{feature, 0};
  Host merging;
  EXPECT_NE(merge(merging, ""), 0);
  EXPECT_EQ(merging.result_text(), "Disconnected from server") << "the server's failure is kept";
  const std::vector<std::string> trace = merging.trace_messages();
  EXPECT_NE(std::find(trace.begin(), trace.end(), "loading remote branch latest"), trace.end());
  EXPECT_TRUE(merging.events_of(VESK_EVENT_REVISION_COMMITTED).empty());
  EXPECT_EQ(anchors().current, h.main);
  EXPECT_FALSE(std::filesystem::exists(root() / "ext/lib/new.txt"));
  EXPECT_EQ(read_file(root() / "ext/lib/a.txt"), "linked text");
  EXPECT_EQ(read_file(root() / "ext/vendor/c/x.txt"), "main\n");
  EXPECT_EQ(committed_pins(), std::make_pair(main_pin, inner_main_pin));

  revision_service->failing_lookups.reset();
  Host resuming;
  ASSERT_EQ(merge(resuming, ""), 0) << resuming.result_text();
  EXPECT_FALSE(resuming.events_of(VESK_EVENT_REVISION_COMMITTED).empty());
  EXPECT_EQ(read_file(root() / "ext/lib/new.txt"), "new");
  EXPECT_NE(committed_pins().first, main_pin) << "the linked repository's merge is committed";
}

}  // namespace
}  // namespace vesk::api::repository_testing

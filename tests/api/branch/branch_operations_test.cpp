// The branch operations on an opened repository as the caller sees them: the groups of the branch
// list, the info event with the newer metadata copy, protection events, the archive that goes on
// after partial failures, and the fixed run of events of a branch diff.
#include "api/branch/branch_operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "branch_call.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_diff.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/branch/branch_protection.h"
#include "revision/branch/branch_fixture.h"
#include "revision/history/history_fixture.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/node/node_flags.h"

namespace vesk::api::testing {
namespace {

using branch_host::BranchCall;
using branch_host::common_with;

using revision::testing::address_of;
using revision::testing::run;
using revision::testing::id_of;

std::vector<uint8_t> id_bytes(const base::Id16& id) { return {id.bytes.begin(), id.bytes.end()}; }
std::vector<uint8_t> address_bytes(const base::Address& a) { return {a.bytes.begin(), a.bytes.end()}; }

// Each request is recorded before refuse_delete is looked at, so the list shows what the server
// was asked, including deletions it then refused with NotFound.
class DeletingRevisionClient : public revision::testing::FakeRevisionClient {
 public:
  storage::Task<storage::TransportResult<void>> branch_delete(base::Id16 branch) override {
    deleted.push_back(branch);
    if (refuse_delete) co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::NotFound{}));
    co_return storage::TransportResult<void>{};
  }
  std::vector<base::Id16> deleted;
  bool refuse_delete = false;
};

class BranchOperations : public revision::testing::HistoryTest {
 protected:
  BranchOperations() {
    // The member deleting is already built by its default initialiser when the constructor body
    // runs. The connection is made anew around it, so that operations reach this client and its
    // record of deletions.
    server = deleting;
    connection = std::make_shared<revision::testing::FakeRevisionConnection>(server);
  }
  void TearDown() override {
    // The hooks are installed through free functions and are not owned by the fixture. The lambdas
    // that tests install capture local vectors by reference, so a hook left in place would refer
    // to dead variables in the next test.
    revision::install_three_way_diff(nullptr);
    revision::install_branch_metadata_setter(nullptr);
  }

  // Builds metadata with the fixed texts "release" and "ci", which the list test expects back. By
  // default the stack has one entry, parent 0x70 branched at 0x71; passing nullopt gives an empty
  // stack. The entry is written here with the branch point first, while the caller's event record
  // has the parent id first.
  revision::MetadataBlob blob_for(std::string_view name, const base::Id16& id, uint64_t created,
                                  std::optional<base::Id16> parent = id_of(0x70)) {
    std::vector<revision::BranchStackEntry> stack;
    if (parent) stack.push_back({address_of(0x71), *parent});
    revision::MetadataBlob blob = revision::new_metadata_buffer();
    revision::populate_branch_metadata(blob, id, name, "release", "ci", created, std::move(stack));
    return blob;
  }
  // A branch "<name>" mapped to `id`, with metadata and, unless zero, a head.
  void add_branch(std::string_view name, const base::Id16& id, base::Address head = {}, uint64_t created = 5) {
    // A failed ASSERT in this helper returns from the helper alone, and the calling test goes on.
    ASSERT_TRUE(run(revision::store_branch_metadata(repository(true, Remote::Offline), id, blob_for(name, id, created)))
                    .has_value());
    put_mapping(name, id);
    if (head != base::Address{}) put_value("branch-head", id, head);
  }
  void make_current(const base::Id16& id) {
    ASSERT_TRUE(run(revision::store_current_anchor_branch(repository(), id)).has_value());
  }
  // The server knows `id` with the metadata of a blob named `name` created at `created`.
  void serve_branch(std::string_view name, const base::Id16& id, uint64_t created, base::Address latest) {
    // The blob is stored under the unrelated id 0xEE just to get its address. Storing it under the
    // served id would replace that branch's local metadata, and the tests could no longer tell the
    // two copies apart.
    auto address =
        run(revision::store_branch_metadata(repository(true, Remote::Offline), id_of(0xEE), blob_for(name, id, created)));
    ASSERT_TRUE(address.has_value());
    server->by_id[id] = revision::RemoteBranchInfo{id, latest, *address, false};
  }

  std::shared_ptr<DeletingRevisionClient> deleting = std::make_shared<DeletingRevisionClient>();
};

// With two local branches and one on the server, the run is 14, 15, 15, 16 for the local group and
// then 14, 15, 16 for the remote one: an opening event, one event per branch and a closing event
// with the count.
TEST_F(BranchOperations, TheListSendsOneGroupPerSource) {
  add_branch("main", id_of(1), address_of(0x11));
  add_branch("feature", id_of(2));
  make_current(id_of(1));
  // The server's head of main is 0x12 while the local one is 0x11, so the check on latest below
  // also shows that the local group keeps its own heads.
  server->listing = {revision::BranchSummary{"main", "release", "ci", {}, id_of(1), address_of(0x12), 7}};

  BranchCall call;
  EXPECT_EQ(call.run(list_branches(repository(false), false)), 0) << call.result_text();
  const auto events = call.data_events();
  ASSERT_EQ(call.data_types(), (std::vector<uint32_t>{14, 15, 15, 16, 14, 15, 16}));
  std::vector<std::string> local_names{events[1].texts[0], events[2].texts[0]};
  // Sorted so that the test does not depend on the order in which the two local branches are
  // listed.
  std::sort(local_names.begin(), local_names.end());
  EXPECT_EQ(local_names, (std::vector<std::string>{"feature", "main"}));
  for (size_t i : {1, 2}) {
    const branch_host::SeenEvent& entry = events[i];
    EXPECT_EQ(entry.source, VESK_BRANCH_LIST_LOCAL);
    const bool is_main = entry.texts[0] == "main";
    EXPECT_EQ(entry.current, is_main ? 1 : 0);
    // A branch without a stored head is still listed, with 32 zero bytes as its latest revision.
    EXPECT_EQ(entry.latest, address_bytes(is_main ? address_of(0x11) : base::Address{}));
    EXPECT_EQ(entry.texts[1], "release");
    EXPECT_EQ(entry.texts[2], "ci");
    EXPECT_EQ(entry.created, 5u);
    ASSERT_EQ(entry.stack.size(), 1u);
    // The caller's record holds the parent id in bytes 0-15 and the branch point in 16-47.
    const auto* raw = reinterpret_cast<const uint8_t*>(&entry.stack[0]);
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 16), id_bytes(id_of(0x70)));
    EXPECT_EQ(std::vector<uint8_t>(raw + 16, raw + 48), address_bytes(address_of(0x71)));
  }
  EXPECT_EQ(events[3].count, 2u);
  EXPECT_EQ(events[4].source, VESK_BRANCH_LIST_REMOTE);
  EXPECT_EQ(events[5].current, 0) << "remote entries are never current";
  EXPECT_EQ(events[6].count, 1u);

  // Local only, or a server out of reach: the local group alone.
  BranchCall local(common_with(1, 0));
  EXPECT_EQ(local.run(list_branches(repository(false), false)), 0);
  EXPECT_EQ(local.data_types(), (std::vector<uint32_t>{14, 15, 15, 16}));
  BranchCall unreachable;
  // A failed connection does not fail the default listing: the code stays 0 and the remote group
  // is left out, without even an opening event.
  EXPECT_EQ(unreachable.run(list_branches(repository(false, Remote::Failed), false)), 0);
  EXPECT_EQ(unreachable.data_types(), (std::vector<uint32_t>{14, 15, 15, 16}));
}

TEST_F(BranchOperations, ArchivedBranchesFollowInAGroupOfTheirOwn) {
  add_branch("main", id_of(1), address_of(0x11));
  add_branch("old", id_of(2), address_of(0x22));
  // This replaces the mapping that add_branch wrote, while the metadata of id 2 stays in the
  // store. That combination, metadata without a live name, is what makes a branch count as
  // archived.
  put_mapping("old", base::Id16{});  // the name no longer leads to it
  put_mapping("broken", id_of(3));   // no metadata: left out of the list
  make_current(id_of(1));

  BranchCall call(common_with(1, 0));
  EXPECT_EQ(call.run(list_branches(repository(false), true)), 0) << call.result_text();
  const auto events = call.data_events();
  // The local group 14, 15, 16 holds main, and a second 14, 15, 16 holds old. Both groups carry
  // the local source, so a caller tells them apart by the archived field.
  ASSERT_EQ(call.data_types(), (std::vector<uint32_t>{14, 15, 16, 14, 15, 16}));
  EXPECT_EQ(events[1].texts[0], "main");
  EXPECT_EQ(events[1].archived, 0);
  EXPECT_EQ(events[2].count, 1u);
  EXPECT_EQ(events[4].texts[0], "old");
  EXPECT_EQ(events[4].archived, 1);
  EXPECT_EQ(events[4].current, 0);
  // The head 0x22 is still stored for this id, yet the archived entry reports zeros.
  EXPECT_EQ(events[4].latest, address_bytes(base::Address{}));
  EXPECT_EQ(events[5].count, 1u) << "the live branch is not listed again";
  for (const branch_host::SeenEvent& seen : events) EXPECT_EQ(seen.source, VESK_BRANCH_LIST_LOCAL);
}

TEST_F(BranchOperations, RemoteOnlyListsTheServerAloneAndFailsWithoutIt) {
  add_branch("main", id_of(1));
  server->listing = {revision::BranchSummary{"main", "", "ci", {}, id_of(1), address_of(0x12), 7}};
  // Both the local and the remote-only switch are set, and archived branches are asked for too.
  // Remote-only wins: one group comes back, although main also exists locally.
  BranchCall both_flags(common_with(1, 1));
  EXPECT_EQ(both_flags.run(list_branches(repository(false), true)), 0);
  EXPECT_EQ(both_flags.data_types(), (std::vector<uint32_t>{14, 15, 16}));
  EXPECT_EQ(both_flags.data_events()[0].source, VESK_BRANCH_LIST_REMOTE);

  BranchCall offline(common_with(0, 1));
  // Unlike the default listing, remote-only has nothing to fall back on, so a missing connection
  // fails the call before a group is opened.
  EXPECT_NE(offline.run(list_branches(repository(false, Remote::Offline), false)), 0);
  EXPECT_TRUE(offline.data_types().empty());
  EXPECT_TRUE(offline.result_mentions("Failed to connect to remote")) << offline.result_text();
}

TEST_F(BranchOperations, InfoReportsTheNewerCopyOfTheMetadata) {
  const base::Id16 id = id_of(1);
  add_branch("main", id, address_of(0x11), 5);
  make_current(id);
  // The local copy was created at 5. A server copy created at 9 is newer and supplies the name;
  // one created at 5 is not, so the local name stays. The remote head is reported apart from that
  // choice: 0x12 appears in both cases, and zeros appear when the server is not used or does not
  // know the branch.
  struct Case {
    const char* what;
    VeskCommonArgs common;
    std::optional<uint64_t> server_created;
    std::string branch;
    std::string name;
    std::vector<uint8_t> remote_latest;
  } cases[] = {
      {"server newer", {}, 9, "main", "main-on-server", address_bytes(address_of(0x12))},
      {"equal created: the local copy", {}, 5, "main", "main", address_bytes(address_of(0x12))},
      {"local only", common_with(1, 0), 9, "main", "main", address_bytes(base::Address{})},
      {"no branch named: the current one", {}, std::nullopt, "", "main", address_bytes(base::Address{})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with a server that knows no branch, so the last case does not see the
    // record served for an earlier one.
    server->by_id.clear();
    if (c.server_created) serve_branch("main-on-server", id, *c.server_created, address_of(0x12));
    BranchCall call(c.common);
    EXPECT_EQ(call.run(report_branch_info(repository(false), c.branch)), 0) << call.result_text();
    const auto events = call.data_events();
    ASSERT_EQ(events.size(), 1u);
    const branch_host::SeenEvent& info = events[0];
    EXPECT_EQ(info.type, kBranchInfoEvent);
    EXPECT_EQ(info.id, id_bytes(id));
    EXPECT_EQ(info.texts[0], c.name);
    // Latest is the local head even where the server's metadata supplied the name.
    EXPECT_EQ(info.latest, address_bytes(address_of(0x11)));
    EXPECT_EQ(info.remote_latest, c.remote_latest);
    EXPECT_EQ(info.parent, id_bytes(id_of(0x70)));
    ASSERT_EQ(info.stack.size(), 1u);
    const auto* raw = reinterpret_cast<const uint8_t*>(&info.stack[0]);
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 16), id_bytes(id_of(0x70)));
    EXPECT_EQ(std::vector<uint8_t>(raw + 16, raw + 48), address_bytes(address_of(0x71)));
    EXPECT_EQ(info.flag, 0);
  }
  BranchCall unknown(common_with(1, 0));
  // An unknown name gives 13 here, while protection, archive and diff return 34 for one.
  EXPECT_EQ(unknown.run(report_branch_info(repository(false), "nowhere")), 13);
  EXPECT_TRUE(unknown.data_types().empty());
}

TEST_F(BranchOperations, ProtectionIsReportedByTheStoredName) {
  // Stored with a capital letter and looked up in lower case: the lookup ignores case, and the
  // event carries the stored spelling instead of the one the caller typed.
  add_branch("Main", id_of(1));
  BranchCall protect;
  EXPECT_EQ(protect.run(change_branch_protection(repository(true, Remote::Offline), "main", true)), 0)
      << protect.result_text();
  BranchCall unprotect;
  EXPECT_EQ(unprotect.run(change_branch_protection(repository(true, Remote::Offline), "main", false)), 0);
  // Protecting is reported as event 64 and unprotecting as 79, so the two directions differ by
  // type and not by a field.
  ASSERT_EQ(protect.data_types(), std::vector<uint32_t>{64});
  EXPECT_EQ(protect.data_events()[0].texts[0], "Main");
  EXPECT_EQ(unprotect.data_types(), std::vector<uint32_t>{79});
  BranchCall unknown;
  EXPECT_EQ(unknown.run(change_branch_protection(repository(true, Remote::Offline), "nowhere", true)), 34);
  EXPECT_TRUE(unknown.data_types().empty());
}

// The three archive calls share one server record, and their order matters: the check after the
// second call expects exactly one deletion, which also covers the first call, and refusal is
// switched on just before the third.
TEST_F(BranchOperations, ArchiveGoesOnAfterEachPartialFailure) {
  const base::Id16 current = id_of(1), feature = id_of(2), kept = id_of(3);
  add_branch("main", current);
  add_branch("feature", feature);
  add_branch("kept", kept);
  make_current(current);
  BranchCall protect;
  ASSERT_EQ(protect.run(change_branch_protection(repository(true, Remote::Offline), "kept", true)), 0);

  // The current branch: one error event, nothing removed, the server never asked.
  BranchCall on_current;
  EXPECT_EQ(on_current.run(archive_branch(repository(), "main")), 34);
  ASSERT_EQ(on_current.data_types(), std::vector<uint32_t>{VESK_EVENT_ERROR});
  EXPECT_EQ(on_current.data_events()[0].texts[0], "Cannot delete the current branch: " + base::id16_to_hex_string(current));
  // The error event carries -1 while the call itself returns 34, so the two codes must be checked
  // separately.
  EXPECT_EQ(on_current.data_events()[0].code, -1);
  EXPECT_EQ(on_current.result_text(), "branch not found: " + base::id16_to_hex_string(current));
  EXPECT_TRUE(deleting->deleted.empty());

  // A protected branch: refused locally, still deleted on the server, and the call fails.
  BranchCall on_protected;
  EXPECT_EQ(on_protected.run(archive_branch(repository(), "kept")), 34);
  ASSERT_EQ(on_protected.data_types(), std::vector<uint32_t>{VESK_EVENT_ERROR});
  EXPECT_EQ(on_protected.data_events()[0].texts[0], "Unable to delete a protected branch: kept");
  // The local refusal does not stop the request to the server. A caller who gets 34 here may still
  // have lost the branch remotely.
  EXPECT_EQ(deleting->deleted, std::vector<base::Id16>{kept});

  // A failed server deletion after the local removal: reported, and the call succeeds.
  deleting->refuse_delete = true;
  BranchCall refused(common_with(0, 0));
  EXPECT_EQ(refused.run(archive_branch(repository(), "feature")), 0) << refused.result_text();
  // Event 13 reports the local removal and comes first; the error event for the server follows it.
  // The removal is not undone, and the code stays 0.
  EXPECT_EQ(refused.data_types(), (std::vector<uint32_t>{13, VESK_EVENT_ERROR}));
  EXPECT_EQ(refused.data_events()[0].texts[0], "feature");
}

TEST_F(BranchOperations, ArchiveWithTheLocalSwitchLeavesTheServerAlone) {
  add_branch("feature", id_of(2));
  BranchCall call(common_with(1, 0));
  EXPECT_EQ(call.run(archive_branch(repository(), "feature")), 0) << call.result_text();
  EXPECT_EQ(call.data_types(), std::vector<uint32_t>{13});
  EXPECT_TRUE(deleting->deleted.empty());
  // The first archive took the name out of the mapping, so the same request now ends as an unknown
  // branch.
  BranchCall again(common_with(1, 0));
  EXPECT_EQ(again.run(archive_branch(repository(), "feature")), 34) << "the name is gone";
}

revision::NodeChange change(revision::NodeChangeAction action, std::string_view path, bool file, uint16_t flags = 0) {
  revision::NodeChange made;
  made.action = action;
  made.flags = flags;
  made.path = revision::repo_path_from_str(path);
  // A reference into made, so the flags set through it end up in the returned change.
  revision::NodeChangeState& side = action == revision::NodeChangeAction::Delete ? made.from : made.to;
  side.flags = file ? revision::node_flags::File : 0;
  return made;
}

TEST_F(BranchOperations, TheDiffIsSentAsOneRunOfEventsOverTheMergeBase) {
  const auto line = revision::testing::history_line({3, 2, 1});
  keep_locally(line);
  add_branch("main", id_of(1), line[0].signature);
  add_branch("feature", id_of(2), line[1].signature);
  make_current(id_of(2));
  std::vector<base::Address> asked;
  revision::install_three_way_diff([&asked](revision::RepositoryRef, revision::BranchDiffSender sender,
                                            base::Address base, base::Address source, base::Address target,
                                            revision::ThreeWayDiffOptions) -> asio::awaitable<revision::BranchResult<void>> {
    asked = {base, source, target};
    co_await sender.send(revision::BranchDiffItem(change(revision::NodeChangeAction::Delete, "assets", false)));
    co_await sender.send(revision::BranchDiffItem(change(revision::NodeChangeAction::Add, "a.txt", true)));
    auto pair = std::make_unique<revision::NodeChangePair>(
        change(revision::NodeChangeAction::Keep, "b.txt", true, 0x16),
        change(revision::NodeChangeAction::Keep, "b.txt", true, 0x06));
    co_await sender.send(revision::BranchDiffItem(std::move(pair)));
    co_return revision::BranchResult<void>{};
  });

  BranchCall call(common_with(1, 0));
  EXPECT_EQ(call.run(report_branch_diff(repository(false), BranchDiffRequest{"", "main", "", false})), 0)
      << call.result_text();
  // Traced: 20 opens the run, 21 gives the count of 2 plain changes, two events 22 carry them and
  // 23 follows. Then 24 gives the count of 1 pair, 25 carries its two paths, and 26 and 27 end the
  // run.
  EXPECT_EQ(call.data_types(), (std::vector<uint32_t>{20, 21, 22, 22, 23, 24, 25, 26, 27}));
  const auto events = call.data_events();
  EXPECT_EQ(events[1].count, 2u);
  // The change was sent as "assets" without the File flag; the event adds a slash to the path of a
  // node that is not a file. The file below keeps its path as sent.
  EXPECT_EQ(events[2].texts[0], "assets/");
  EXPECT_EQ(events[3].texts[0], "a.txt");
  EXPECT_EQ(events[5].count, 1u);
  EXPECT_EQ(events[6].texts, (std::vector<std::string>{"b.txt", "b.txt"}));
  // The source is the working copy's branch, compared at its head with the target's head.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[1], line[1].signature);
  EXPECT_EQ(asked[2], line[0].signature);
}

TEST_F(BranchOperations, TheDiffComparesTheServersHeadOnlyWhenItIsNewer) {
  // The three revisions have the numbers 0, 2 and 3, each made on top of the one before, and all
  // are kept locally so that their numbers can be read.
  const revision::RevisionItem first = revision::testing::revision_item(0, {});
  const revision::RevisionItem second = revision::testing::revision_item(2, first.signature);
  const revision::RevisionItem third = revision::testing::revision_item(3, second.signature);
  keep_locally({first, second, third});
  add_branch("main", id_of(1), second.signature);
  // Main has the same head here and on the server, so the target side does not vary and just the
  // source is under test.
  server->by_id[id_of(1)] = revision::RemoteBranchInfo{id_of(1), second.signature, {}, false};
  std::vector<base::Address> asked;
  revision::install_three_way_diff([&asked](revision::RepositoryRef, revision::BranchDiffSender, base::Address,
                                            base::Address source, base::Address,
                                            revision::ThreeWayDiffOptions) -> asio::awaitable<revision::BranchResult<void>> {
    asked.push_back(source);
    co_return revision::BranchResult<void>{};
  });
  // Numbers decide. Local 2 against server 3 compares the server's head, and local 3 against
  // server 2 the local one. A local revision numbered 0 stays chosen although 3 is greater.
  // Address 0x99 belongs to no stored revision, so its number cannot be read and the local head
  // stays. Without a local head the server's is taken.
  struct Case {
    const char* what;
    base::Address local, remote, compared;
  } cases[] = {
      {"server newer", second.signature, third.signature, third.signature},
      {"server older", third.signature, second.signature, third.signature},
      {"local revision number 0", first.signature, third.signature, first.signature},
      {"server head unreadable", second.signature, address_of(0x99), second.signature},
      {"no local head", {}, third.signature, third.signature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const base::Id16 feature = id_of(2);
    add_branch("feature", feature);
    // Written directly, since add_branch skips a zero head: in the last case the head left by the
    // case before would otherwise still be there.
    put_value("branch-head", feature, c.local);
    server->by_id[feature] = revision::RemoteBranchInfo{feature, c.remote, {}, false};
    // Cleared so that the comparison below also proves that the diff ran exactly once for this
    // case.
    asked.clear();
    BranchCall call;
    EXPECT_EQ(call.run(report_branch_diff(repository(false), BranchDiffRequest{"feature", "main", "", false})), 0)
        << call.result_text();
    EXPECT_EQ(asked, std::vector<base::Address>{c.compared});
  }
}

TEST_F(BranchOperations, ADiffWithoutALatestRevisionSendsNothing) {
  add_branch("main", id_of(1), address_of(0x11));
  add_branch("feature", id_of(2));  // no head
  // A working hook is installed so that the failures below come from the missing heads and not
  // from a missing diff.
  revision::install_three_way_diff([](revision::RepositoryRef, revision::BranchDiffSender, base::Address,
                                      base::Address, base::Address,
                                      revision::ThreeWayDiffOptions) -> asio::awaitable<revision::BranchResult<void>> {
    co_return revision::BranchResult<void>{};
  });
  // Each case has one side with a head and one without, so the message shows which side was found
  // lacking. The check comes before the first event, and the caller gets no half-open run.
  struct Case {
    std::string source, target, message;
  } cases[] = {
      {"feature", "main", "Unable to find latest revision of source branch"},
      {"main", "feature", "Unable to find latest revision of target branch"},
  };
  for (const Case& c : cases) {
    BranchCall call(common_with(1, 0));
    EXPECT_EQ(call.run(report_branch_diff(repository(false), BranchDiffRequest{c.source, c.target, "", false})), -1);
    EXPECT_EQ(call.result_text(), c.message);
    EXPECT_TRUE(call.data_types().empty());
  }
  BranchCall unknown(common_with(1, 0));
  EXPECT_EQ(unknown.run(report_branch_diff(repository(false), BranchDiffRequest{"main", "nowhere", "", false})), 34);
  BranchCall no_tree(common_with(1, 0));
  // Main is compared with itself, so both names and heads resolve and the path "sub" is the one
  // thing left to refuse.
  EXPECT_EQ(no_tree.run(report_branch_diff(repository(false), BranchDiffRequest{"main", "main", "sub", false})), 1)
      << "a path needs a working tree";
}

}  // namespace
}  // namespace vesk::api::testing

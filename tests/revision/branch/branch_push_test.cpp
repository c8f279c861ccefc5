// Pushing one branch: a branch already in step sends only the begin event; one new revision on top
// of the server's latest is uploaded and published and becomes the published head; remote changes
// on the pushed branch refuse the push; a server that moved on refuses the revision; a link back to
// the repository being pushed is not pushed again, also when two repositories link each other.
#include "revision/branch/branch_push.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "push_fixture.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/content/state_content_access.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/repository/repository_metadata.h"
#include "revision/state/content_object_store.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "../util/log_capture.h"
#include "../history/revision_lines.h"

namespace vesk::revision::testing {
namespace {

// Sets up a branch whose local head is one revision ahead of the server. The push runs against
// server and storage doubles that record what they receive, and the tests change one side before
// calling push.
class BranchPush : public RevisionLineTest {
 protected:
  void SetUp() override {
    // The revisions exist only in the local store until they are pushed.
    line_storage = Remote::Offline;
    // Newest first: line[0] is revision 3, the one to be pushed, and line[1] is revision 2, its
    // parent.
    line = store_line({{3, main}, {2, main}, {1, main}});
    MetadataBlob blob = new_metadata_buffer();
    populate_branch_metadata(blob, main, "main", "", "ci", 1, {});
    auto stored = run(store_branch_metadata(repository(true, Remote::Offline), main, std::move(blob)));
    ASSERT_TRUE(stored.has_value());
    put_mapping("main", main);
    set_head(main, line[0].signature);
    // Names main as the default branch, which is where the begin event's is_default flag gets its
    // value.
    RepositoryMetadata metadata{"repo", "", main, "main", "ci", 1};
    auto repo = repository(true, Remote::Offline);
    ContentObjectStore objects(state_content_access(repo));
    auto record = run(store_metadata_blob(objects, repository_metadata_blob(metadata).value()));
    ASSERT_TRUE(record.has_value());
    // The record itself lies in the content store; the mutable store holds its address under the
    // repository's key, which is how the push finds it.
    mutable_store->put(repository_id, repository_metadata_key(repository_id), record->bytes);
    // The server starts at revision 2 with the same metadata address as the local branch, so
    // revision 3 is the one thing it lacks.
    push_server->by_id[main] = RemoteBranchInfo{main, line[1].signature, *stored, false};
  }

  RepositoryRef pushing_repository() {
    RepositoryContext context =
        new_repository_context(std::nullopt, content, mutable_store, repository_id, id_of(0x11),
                               connection_state::Connected{push_connection}, nullptr, true);
    // The token is acquired once and kept, because tests call this several times and each
    // repository has to carry the same one.
    if (!token) token = run(acquire_write_token(token_dir.path()));
    return std::make_shared<RepositoryContext>(with_write_token(std::move(context), token));
  }
  PushResult<void> push(const base::Address& revision, PushSwitches switches = {}) {
    RepositoryRef repo = pushing_repository();
    auto states = repository_states(repo);
    auto state = run(deserialize_state(revision, *states));
    // An EXPECT and not an ASSERT, since ASSERT needs a function that returns void. After a failed
    // load the push goes on with a null state.
    EXPECT_TRUE(state.has_value());
    return run(push_branch(PushRequest{false, repo, state.value_or(nullptr), main, revision, switches}));
  }

  // The branch and repository records a linked repository's push reads, in its own store space.
  void record_linked_repository(const base::Id16& linked_id) {
    // Uses the token as it stands and does not acquire one, so a token must already be held when
    // this is called. The id given here keeps the linked repository's records apart from those of
    // the pushed one in the shared stores.
    RepositoryContext context = new_repository_context(std::nullopt, content, mutable_store, linked_id, id_of(0x11),
                                                       connection_state::Offline{}, nullptr, true);
    auto linked = std::make_shared<RepositoryContext>(with_write_token(std::move(context), token));
    MetadataBlob blob = new_metadata_buffer();
    populate_branch_metadata(blob, main, "main", "", "ci", 1, {});
    ASSERT_TRUE(run(store_branch_metadata(linked, main, std::move(blob))).has_value());
    RepositoryMetadata metadata{"lib", "", main, "main", "ci", 1};
    ContentObjectStore objects(state_content_access(linked));
    auto record = run(store_metadata_blob(objects, repository_metadata_blob(metadata).value()));
    ASSERT_TRUE(record.has_value());
    mutable_store->put(linked_id, repository_metadata_key(linked_id), record->bytes);
  }

  base::Id16 main = id_of(1);
  std::vector<RevisionItem> line;
  std::shared_ptr<PushQueryingRemote> storage_service = std::make_shared<PushQueryingRemote>();
  std::shared_ptr<PushRevisionClient> push_server = std::make_shared<PushRevisionClient>();
  // Members are initialised in the order they are declared, so this has to stay below the two it
  // is built from.
  std::shared_ptr<PushConnection> push_connection = std::make_shared<PushConnection>(push_server, storage_service);
};

TEST_F(BranchPush, ABranchInStepSendsOnlyTheBeginEvent) {
  // Moves the server up to the local head, so nothing is left to send.
  push_server->by_id[main].latest = line[0].signature;
  EventRecorder events;
  auto pushed = push(line[0].signature);
  ASSERT_TRUE(pushed.has_value()) << describe(pushed);
  EXPECT_EQ(events.types(), std::vector<uint32_t>{65});
  const auto begin = events.data_of<VeskBranchPushBeginEventData>(65);
  ASSERT_EQ(begin.size(), 1u);
  EXPECT_EQ(begin[0].up_to_date, 1);
  EXPECT_EQ(begin[0].is_default, 1);
  EXPECT_TRUE(push_server->pushed.empty());
}

TEST_F(BranchPush, OneNewRevisionIsUploadedPublishedAndBecomesThePublishedHead) {
  EventRecorder events;
  auto pushed = push(line[0].signature);
  ASSERT_TRUE(pushed.has_value()) << describe(pushed);
  ASSERT_EQ(push_server->pushed.size(), 1u);
  EXPECT_EQ(push_server->pushed[0].revision, line[0].signature);
  EXPECT_TRUE(push_server->created.empty()) << "the server knows the branch";
  EXPECT_TRUE(storage_service->fragment(base::address_with_zero_id(line[0].signature)).has_value())
      << "the new state went up";
  // The fallback is true, so a status that cannot be loaded fails the check instead of passing as
  // false.
  EXPECT_EQ(run(load_branch_head_status(pushing_repository(), main)).value_or(true), false);
  EXPECT_EQ(raw_value("branch-last-sync", main), std::optional(line[0].signature.bytes));
  const auto types = events.types();
  const std::vector<uint32_t> expected_order{65, 68, 70, 73, 75};
  std::vector<uint32_t> without_progress;
  for (uint32_t type : types) {
    // Events of type 69 are left out so that the expected order holds however many of them a push
    // sends.
    if (type != 69) without_progress.push_back(type);
  }
  EXPECT_EQ(without_progress, expected_order);
}

TEST_F(BranchPush, TheServersQueryBatchLimitBoundsEveryQuery) {
  // With a limit of 1, each address has to travel in a batch of its own.
  push_connection->query_limit = 1;
  auto pushed = push(line[0].signature);
  ASSERT_TRUE(pushed.has_value()) << describe(pushed);
  // Without more than one batch, the loop below would hold even if the limit were ignored.
  ASSERT_GT(storage_service->batches.size(), 1u) << "the revision references more than one fragment";
  for (const auto& batch : storage_service->batches) EXPECT_EQ(batch.size(), 1u);
}

// An object of the pushed revision that the local store marks as fetched from the server after a
// local miss is held by the server already: the push neither asks about it nor uploads it.
TEST_F(BranchPush, ObjectsFetchedFromTheServerAreLeftOut) {
  const base::AddressWithId header = base::address_with_zero_id(line[0].signature);
  // Takes the revision's stored header and payload and writes them back unchanged apart from the
  // added flag, so the flag is the one difference from an ordinary push.
  auto stored = run(content->get(repository_id.bytes, header, storage::QueryMatch::MatchFull));
  ASSERT_TRUE(stored.has_value());
  storage::Fragment flagged = stored->header;
  flagged.flags |= storage::kEntryRemoteHeld;
  const std::vector<uint8_t> payload = stored->payload;
  ASSERT_TRUE(run(content->put(repository_id.bytes, header, flagged, std::span<const uint8_t>(payload), true)));

  LogCapture logs;
  auto pushed = push(line[0].signature);
  ASSERT_TRUE(pushed.has_value()) << describe(pushed);
  // These lines fix the count that each collecting step logs: no new node, name or file metadata
  // blocks, since the revision changes no files, and one new address from the state.
  for (const char* step : {"Collecting fragments, from file metadata 0 blocks, to file metadata new 0 blocks -> 0 new blocks",
                           "Collected node block from 0 diff -> 0 new", "Collected name block from 0 diff -> 0 new",
                           "Collected file metadata blobs from 0 blocks -> 0 new",
                           "Collected 1 new addresses from state"}) {
    EXPECT_TRUE(logs.contains(step)) << step;
  }
  // With no batches at all, the loop below would pass without checking anything.
  ASSERT_FALSE(storage_service->batches.empty()) << "the rest of the revision is still asked about";
  for (const auto& batch : storage_service->batches) {
    for (const auto& address : batch) EXPECT_NE(address, header);
  }
  // The header is absent from the server's storage, so it was left out of the upload too and not
  // just out of the queries.
  EXPECT_FALSE(storage_service->fragment(header).has_value());
}

TEST_F(BranchPush, RemoteChangesOnThePushedBranchRefuseThePush) {
  // Another revision 3 on top of line[1], a sibling of line[0]. Neither contains the other, so the
  // server's latest is not an ancestor of what is pushed.
  auto other = store_line({{3, main, 99}}, line[1].signature);
  push_server->by_id[main].latest = other[0].signature;
  auto refused = push(line[0].signature);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(describe(refused).find("Branch has diverged, sync to merge remote changes"), std::string::npos)
      << describe(refused);
  EXPECT_TRUE(push_server->pushed.empty());

  // The first switch lets the push go ahead with the same divergence still in place.
  auto forced = push(line[0].signature, PushSwitches{true, false});
  EXPECT_TRUE(forced.has_value()) << describe(forced);
}

TEST_F(BranchPush, AServerThatMovedOnRefusesTheRevision) {
  // The server's answer names a latest revision other than the one pushed, which the push has to
  // treat as a refusal even though the call itself succeeded.
  push_server->push_answer = BranchPushAnswer{address_of(0x99), 0, false, std::nullopt};
  auto refused = push(line[0].signature);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(describe(refused).find("Remote latest has moved to " + base::address32_to_hex_string(address_of(0x99)) +
                                   " and automatic rebase not possible"),
            std::string::npos)
      << describe(refused);
  // The refusal leaves the local head where it was. A head that cannot be loaded reads as zero and
  // fails here.
  EXPECT_EQ(run(load_branch_head(pushing_repository(), main)).value_or(base::Address{}), line[0].signature);
}

TEST_F(BranchPush, ALinkBackToTheRepositoryBeingPushedIsPassedOver) {
  // A revision on top of the published head whose link names the pushed repository itself.
  auto repo = pushing_repository();
  auto states = repository_states(repo);
  auto head = run(deserialize_state(line[0].signature, *states));
  ASSERT_TRUE(head.has_value());
  StateRef state = new_empty_state();
  set_state_parent(*state, line[0].signature);
  set_state_revision_number(*state, 4);
  // Reuses the head's revision metadata, so the new state differs from its parent in number and
  // links and needs no metadata record of its own.
  set_state_metadata_address(*state, state_metadata_address(**head));
  put_link_list(*state, {LinkEntry{repository_id, main, line[0].signature}});
  auto stored = run(store_revision_state(state, states));
  ASSERT_TRUE(stored.has_value());
  // The server already holds line[0], so the revision with the link is the one thing left to push.
  push_server->by_id[main].latest = line[0].signature;
  LogCapture logs;
  auto pushed = push(*stored);
  ASSERT_TRUE(pushed.has_value()) << describe(pushed);
  EXPECT_TRUE(logs.contains("Not pushing link with ID " + base::id16_to_hex_string(repository_id) +
                            ": its repository is already being pushed"));
  // One request in total: following the link would have added a second one for line[0].
  ASSERT_EQ(push_server->pushed.size(), 1u);
  EXPECT_EQ(push_server->pushed[0].revision, *stored);
}

// The pushed repository links another one whose revision links back: the linked revision is
// pushed once and the link back is passed over, so the push ends.
TEST_F(BranchPush, TwoRepositoriesLinkingEachOtherArePushedOnceEach) {
  const base::Id16 other = id_of(0x6B);
  auto repo = pushing_repository();
  auto states = repository_states(repo);
  auto head = run(deserialize_state(line[0].signature, *states));
  ASSERT_TRUE(head.has_value());
  // Builds and stores a revision 4 on top of line[0] that carries a single link, to the given
  // repository at the given revision.
  const auto revision_on_top = [&](const base::Id16& linked, const base::Address& pin) {
    StateRef state = new_empty_state();
    set_state_parent(*state, line[0].signature);
    set_state_revision_number(*state, 4);
    set_state_metadata_address(*state, state_metadata_address(**head));
    put_link_list(*state, {LinkEntry{linked, main, pin}});
    return run(store_revision_state(state, states)).value();
  };
  // The linked revision has to be stored first, because its address is what the pushed revision
  // pins. Its own link leads back to the repository being pushed, which closes the circle.
  const base::Address linked_revision = revision_on_top(repository_id, line[0].signature);
  const base::Address pushed_revision = revision_on_top(other, linked_revision);
  push_server->by_id[main].latest = line[0].signature;
  record_linked_repository(other);
  auto reached = push_connection;
  // Whichever repository a connection is opened for, it reaches the same server double, so the
  // requests for both repositories end up in one list.
  set_connection_opener([reached](ConnectionTarget, base::Id16) -> storage::Task<ConnectOutcome> {
    co_return ConnectOutcome(RemoteConnectionRef(reached));
  });
  LogCapture logs;
  auto pushed = push(pushed_revision);
  // Reset before the first ASSERT after the push, because a failed ASSERT leaves the test at once
  // and the replaced opener would carry over into later tests.
  set_connection_opener({});
  ASSERT_TRUE(pushed.has_value()) << describe(pushed);
  EXPECT_TRUE(logs.contains("Not pushing link with ID " + base::id16_to_hex_string(repository_id) +
                            ": its repository is already being pushed"));
  // The link to the other repository is followed; the way back is the one that is skipped.
  EXPECT_FALSE(logs.contains("Not pushing link with ID " + base::id16_to_hex_string(other)));
  std::vector<base::Address> revisions;
  for (const auto& request : push_server->pushed) revisions.push_back(request.revision);
  // Counting by address keeps the check independent of the order in which the two revisions are
  // sent.
  EXPECT_EQ(std::count(revisions.begin(), revisions.end(), linked_revision), 1) << "the linked revision once";
  EXPECT_EQ(std::count(revisions.begin(), revisions.end(), pushed_revision), 1);
}

}  // namespace
}  // namespace vesk::revision::testing

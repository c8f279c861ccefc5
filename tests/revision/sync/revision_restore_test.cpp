// Revision restore against an in-memory server: the working copy synced back to the first of two
// revisions makes a third, on top of the server's head, with the first one's content; refusals
// come before anything is written, and a dry run only reports.
#include "revision/sync/revision_restore.h"

#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/state/node_lookup.h"
#include "../branch/push_fixture.h"
#include "sync_fixture.h"
#include "support/event_payload.h"

namespace vesk::revision::testing {
namespace {

// The working copy stands on the first revision while the server's branch head is the second, and
// each test runs `restore_revision` from there. What was pushed is read from the in-memory server,
// what was recorded locally from the anchors and the stored state, and what was reported from
// events gathered in a global record. `SetUp` empties that record before it installs the event
// sender, so a test sees only its own events.
struct RestoreEvents {
  std::vector<uint32_t> types;
  std::vector<std::string> paths;
};

// The event sender is a plain function that cannot reach the fixture, so events go into globals.
// Every access to the record takes this lock.
std::mutex g_restore_lock;
RestoreEvents g_restore_events;

void record_restore_event(const VeskEvent& event, std::shared_ptr<const void>) {
  // Keeps types 166 to 174, both included, so events of other operations do not disturb the exact
  // lists the tests compare.
  if (event.type < 166 || event.type > 174) return;
  std::lock_guard guard(g_restore_lock);
  g_restore_events.types.push_back(event.type);
  if (event.type == 167) {
    auto data = vesk_test::event_payload<VeskRevisionRestoreFileEventData>(event);
    // Copies the characters by pointer and length, so the record does not depend on the event's
    // memory after the callback returns.
    g_restore_events.paths.emplace_back(data.path.ptr, data.path.len);
  }
}

class RevisionRestore : public SyncTest {
 protected:
  // Online writes leave fragments the server holds without their payload locally.
  RevisionRestore() {
    // The order matters: the repository is made after the content store is replaced, and the
    // states come from that repository. A constructor runs before `SetUp`, so the base set-up
    // already works with these stores.
    content = memory_content_store();
    repository = make_repository();
    states = repository_states(repository);
    // The answer holds one byte for each address asked about, whatever the size of the batch.
    storage_service->answer = [](const PushAddresses& batch) { return std::vector<uint8_t>(batch.size(), 0); };
  }

  void SetUp() override {
    SyncTest::SetUp();
    {
      std::lock_guard guard(g_restore_lock);
      g_restore_events = {};
    }
    base::set_call_event_sender(&record_restore_event);
    // Needs `branch` and `second`, so it comes after the base set-up.
    server->by_id[branch] = RemoteBranchInfo{branch, second, base::Address{}, false};
  }

  // Builds a new context over the same content and value stores as the offline repository, so what
  // a restore records through it can be read back through either. It adds the connection and the
  // write token.
  RepositoryRef connected() {
    base::Id16 repository_id;
    repository_id.bytes.fill(0x5A);
    base::Id16 instance_id;
    instance_id.bytes.fill(0x11);
    RepositoryContext context = new_repository_context(tree.path(), content, values, repository_id, instance_id,
                                                       connection_state::Connected{connection}, nullptr, true);
    return std::make_shared<RepositoryContext>(with_write_token(std::move(context), *token));
  }

  Result<void, error_set::RestoreError> restore(RestoreRequest request = {}, bool online = true) {
    return run(restore_revision(online ? connected() : repository, std::move(request)));
  }

  RestoreEvents restore_events() {
    std::lock_guard guard(g_restore_lock);
    return g_restore_events;
  }

  std::shared_ptr<PushQueryingRemote> storage_service = std::make_shared<PushQueryingRemote>();
  std::shared_ptr<PushRevisionClient> server = std::make_shared<PushRevisionClient>();
  // Must stay below the two members it is built from, since members are initialized in the order
  // of their declaration.
  std::shared_ptr<PushConnection> connection = std::make_shared<PushConnection>(server, storage_service);
};

TEST_F(RevisionRestore, TheCurrentRevisionBecomesANewHeadOnTopOfTheServersHead) {
  auto restored = restore();
  ASSERT_TRUE(restored.has_value()) << failure(restored);
  ASSERT_EQ(server->pushed.size(), 1u);
  // This address is then expected in two local places: as the current revision and as the branch
  // head.
  const base::Address made = server->pushed[0].revision;
  EXPECT_EQ(current(), made);
  EXPECT_EQ(run(load_branch_head(repository, branch)).value_or(base::Address{}), made);
  EXPECT_EQ(read_text(at("a.txt")), "one") << "the working tree keeps the restored content";

  auto state = run(deserialize_state(made, *states));
  ASSERT_TRUE(state.has_value());
  // The parent is the server's head, not the revision whose content is restored, so the history
  // only grows.
  EXPECT_EQ(state_parent(**state), second);
  // `b.txt` came with the second revision, so it must be gone again.
  EXPECT_EQ(node_at(*state, "b.txt"), kNoNode);
  const NodeId a = node_at(*state, "a.txt");
  ASSERT_NE(a, kNoNode);
  // Equal addresses show that the new revision names the very content the first one names for
  // `a.txt`.
  EXPECT_EQ(node_of(*state, a).address, node_of(run(deserialize_state(first, *states)).value(),
                                                node_at(run(deserialize_state(first, *states)).value(), "a.txt"))
                                            .address);
  // Read through a connected repository, because the metadata may have been written online and its
  // payload may not be held locally.
  auto metadata = run(load_metadata_blob(repository_states(connected())->objects(), state_metadata_address(**state)));
  ASSERT_TRUE(metadata.has_value());
  EXPECT_EQ(metadata_blob_get_address(*metadata, "restored-from").value_or(base::Address{}), first);
  // The request gave no message, so the restored revision's own is carried over.
  EXPECT_EQ(std::string(metadata_blob_get_str(*metadata, "message").value_or("")), "revision 1");

  const RestoreEvents sent = restore_events();
  // `keep.txt` is the same in both revisions and so is not reported.
  EXPECT_EQ(sent.paths, (std::vector<std::string>{"b.txt", "a.txt"})) << "the inverted list runs backwards";
  EXPECT_EQ(sent.types.front(), 166u);
  EXPECT_EQ(sent.types.back(), 172u);
}

TEST_F(RevisionRestore, ACallersMessageReplacesTheRestoredOne) {
  RestoreRequest request;
  request.message = "back to one";
  auto restored = restore(request);
  ASSERT_TRUE(restored.has_value()) << failure(restored);
  auto state = run(deserialize_state(current(), *states));
  ASSERT_TRUE(state.has_value());
  auto metadata = run(load_metadata_blob(repository_states(connected())->objects(), state_metadata_address(**state)));
  ASSERT_TRUE(metadata.has_value());
  EXPECT_EQ(std::string(metadata_blob_get_str(*metadata, "message").value_or("")), "back to one");
}

TEST_F(RevisionRestore, ADryRunOnlyReportsTheChanges) {
  RestoreRequest request;
  request.dry_run = true;
  auto restored = restore(request);
  ASSERT_TRUE(restored.has_value()) << failure(restored);
  // One 166, a 167 for each of the two changed files, then 168. A real restore ends with 172
  // instead.
  EXPECT_EQ(restore_events().types, (std::vector<uint32_t>{166, 167, 167, 168}));
  EXPECT_EQ(current(), first);
  EXPECT_TRUE(server->pushed.empty());
}

TEST_F(RevisionRestore, RefusalsComeBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool online;
    std::string text;
  };
  // The cases share one fixture and run in order, so a change made by one carries over. The second
  // empties the server's head, which is why the third sets it back to `second` before it moves the
  // local head to `first`.
  const std::vector<Case> cases = {
      {"offline", [] {}, false, "Invalid head"},
      {"never pushed", [&] { server->by_id[branch].latest = base::Address{}; }, true, "Invalid head"},
      {"local head elsewhere",
       [&] {
         server->by_id[branch].latest = second;
         ASSERT_TRUE(run(store_branch_head(repository, branch, first, true)).has_value());
       },
       true, "Branch behind latest revision"},
  };
  for (const Case& c : cases) {
    c.arrange();
    auto refused = restore({}, c.online);
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_NE(failure(refused).find(c.text), std::string::npos) << c.name << ": " << failure(refused);
    EXPECT_EQ(current(), first) << c.name;
    EXPECT_TRUE(server->pushed.empty()) << c.name;
  }
}

TEST_F(RevisionRestore, ARevisionOffTheServersLineIsDivergentUnlessForced) {
  // Stored without a parent on the same branch, so the server's head does not descend from it.
  const base::Address sibling = store_revision({{"a.txt", "uno"}, {"keep.txt", "same"}}, base::Address{}, 1, branch);
  // The disk is made to match the sibling, so the refusal below comes from the history and not
  // from a local edit.
  std::ofstream(at("a.txt"), std::ios::binary) << "uno";
  ASSERT_TRUE(run(store_current_anchor(repository, sibling)).has_value());
  auto refused = restore();
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(failure(refused).find("Branch divergent from remote"), std::string::npos) << failure(refused);

  RestoreRequest forced;
  forced.force = true;
  // Nothing but `force` has changed since the refusal, and the restore now makes its single push.
  auto restored = restore(forced);
  ASSERT_TRUE(restored.has_value()) << failure(restored);
  EXPECT_EQ(server->pushed.size(), 1u);
}

}  // namespace
}  // namespace vesk::revision::testing

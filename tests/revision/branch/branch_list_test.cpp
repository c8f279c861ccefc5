// Branch listings and info: the name mappings of the store, the server's list as begin, entry and end
// events (nothing at all when the server cannot be reached and the list is not strict), and the info's
// choice between the local and the server's metadata.
#include "revision/branch/branch_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/call_event.h"
#include "branch_fixture.h"
#include "revision/branch/branch_metadata_store.h"
#include "support/event_payload.h"

namespace vesk::revision::testing {
namespace {

// One recorded event. Name and stack are copied out of the payload, so the checks made after the
// call do not depend on the event's pointers.
struct SeenEntry {
  uint32_t type = 0;
  uint32_t source = 0;
  std::string name;
  std::vector<VeskBranchStackEntry> stack;
  uint64_t count = 0;
};
// Global because the event sender is a plain function with no link to the fixture; SetUp empties
// it for each test.
std::vector<SeenEntry> g_seen;

// An event of any other type is still recorded, with only its type set, so an unexpected one shows
// up in the size checks.
void record_listed_event(const VeskEvent& event, std::shared_ptr<const void>) {
  SeenEntry seen;
  seen.type = event.type;
  if (event.type == VESK_EVENT_BRANCH_LIST_ENTRY) {
    auto data = vesk_test::event_payload<VeskBranchListEntryEventData>(event);
    seen.source = data.source;
    seen.name.assign(data.name.ptr, data.name.len);
    // The length excludes the terminator, so this reads the byte just after the name: C callers
    // may use the pointer as a string.
    EXPECT_EQ(data.name.ptr[data.name.len], '\0');
    const auto* entries = static_cast<const VeskBranchStackEntry*>(data.stack.data);
    seen.stack.assign(entries, entries + data.stack.len);
  } else if (event.type == VESK_EVENT_BRANCH_LIST_END) {
    auto data = vesk_test::event_payload<VeskBranchListEndEventData>(event);
    seen.source = data.source;
    seen.count = data.count;
  } else if (event.type == VESK_EVENT_BRANCH_LIST_BEGIN) {
    auto data = vesk_test::event_payload<VeskBranchListBeginEventData>(event);
    seen.source = data.source;
  }
  g_seen.push_back(seen);
}

// The branch id inside the blob is the same for each call; only the name and creation time vary.
MetadataBlob blob_of(std::string_view name, uint64_t created) {
  MetadataBlob blob = new_metadata_buffer();
  populate_branch_metadata(blob, id_of(1), name, "personal", "someone", created, {});
  return blob;
}

class BranchList : public BranchTest {
 protected:
  void SetUp() override {
    g_seen.clear();
    base::set_call_event_sender(&record_listed_event);
  }
  // The sender is process-wide, so it is removed to keep later tests from recording here.
  void TearDown() override { base::set_call_event_sender(nullptr); }
};

TEST_F(BranchList, LocalListHoldsTheNameMappings) {
  put_mapping("main", id_of(1));
  put_mapping("feature", id_of(2));
  put_value("branch-metadata", id_of(1), address_of(0x0D));  // another partition: not listed
  auto listed = run(list_local_branches(repository()));
  ASSERT_TRUE(listed.has_value()) << describe(listed);
  std::vector<uint8_t> ids;
  // A mapping's value starts with the branch id, so its first byte is enough to tell the two
  // branches apart.
  for (const auto& item : *listed) ids.push_back(item.value[0]);
  // The store yields entries in key order, which follows the name hashes and not the order of
  // insertion.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<uint8_t>{1, 2}));

  // The forced read failure covers listing too. The error must keep its kind while the trace gains
  // the context of the listing.
  mutable_store->fail_gets = error_set::ErrorKind::Disconnected;
  auto failing = run(list_local_branches(repository()));
  ASSERT_FALSE(failing.has_value());
  EXPECT_TRUE(failing.error().inner.is<error_set::Disconnected>());
  EXPECT_TRUE(trace_has(failing.error(), "Failed to list branches from store"));
}

TEST_F(BranchList, TheServersListIsSentInOrderWithItsStacks) {
  BranchSummary main{"main", "release", "ci", {}, id_of(1), address_of(0x11), 7};
  BranchSummary feature{"feature", "personal", "me", {{address_of(0xA1), id_of(1)}, {address_of(0xA2), id_of(3)}},
                        id_of(2), address_of(0x22), 9};
  server->listing = {main, feature};
  ASSERT_TRUE(run(collect_remote_branch_list(repository(), true)).has_value());
  // Begin, one entry for each of the two branches, and end make four events.
  ASSERT_EQ(g_seen.size(), 4u);
  EXPECT_EQ(g_seen[0].type, VESK_EVENT_BRANCH_LIST_BEGIN);
  EXPECT_EQ(g_seen[1].name, "main");
  EXPECT_EQ(g_seen[2].name, "feature");
  ASSERT_EQ(g_seen[2].stack.size(), 2u);
  EXPECT_EQ(g_seen[2].stack[1].branch_point[0], 0xA2);
  EXPECT_EQ(g_seen[2].stack[1].parent[0], 3);
  EXPECT_EQ(g_seen[3].type, VESK_EVENT_BRANCH_LIST_END);
  EXPECT_EQ(g_seen[3].count, 2u);
  for (const auto& seen : g_seen) EXPECT_EQ(seen.source, VESK_BRANCH_LIST_REMOTE);

  g_seen.clear();
  server->listing.clear();
  // A reachable server with no branches still sends begin and end with count 0, which sets it
  // apart from an unreachable one.
  ASSERT_TRUE(run(collect_remote_branch_list(repository(), false)).has_value());
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[1].count, 0u);
}

TEST_F(BranchList, AnUnreachableServerIsAnErrorOnlyWhenStrict) {
  g_seen.clear();
  // Both ways of being unreachable are tried: no connection at all, then a connection whose list
  // call fails. Neither may leave a begin without its end.
  ASSERT_TRUE(run(collect_remote_branch_list(repository(true, Remote::Offline), false)).has_value());
  server->failure = error_set::ErrorKind::Disconnected;
  ASSERT_TRUE(run(collect_remote_branch_list(repository(), false)).has_value());
  EXPECT_TRUE(g_seen.empty()) << "not even begin and end";

  auto offline = run(collect_remote_branch_list(repository(true, Remote::Offline), true));
  ASSERT_FALSE(offline.has_value());
  // The trace tells the two causes apart: connecting failed here, while below the connection
  // worked and the list request failed.
  EXPECT_TRUE(trace_has(offline.error(), "Failed to connect to remote"));
  auto failing = run(collect_remote_branch_list(repository(), true));
  ASSERT_FALSE(failing.has_value());
  EXPECT_TRUE(failing.error().inner.is<error_set::Disconnected>());
  EXPECT_TRUE(trace_has(failing.error(), "Failed to list branches on remote"));
}

TEST_F(BranchList, InfoReportsTheNewerMetadataAndTheLocalOneOnATie) {
  const base::Id16 id = id_of(1);
  auto local = run(store_branch_metadata(repository(), id, blob_of("main", 5)));
  ASSERT_TRUE(local.has_value());
  put_mapping("main", id);
  // Storing under other ids puts the blobs into the shared content store and yields their
  // addresses without replacing the local metadata of `id`. The server's record can then point at
  // them.
  auto newer = run(store_branch_metadata(repository(), id_of(9), blob_of("main", 8)));
  auto same = run(store_branch_metadata(repository(), id_of(8), blob_of("main", 5)));
  ASSERT_TRUE(newer && same);

  // The local metadata was created at 5. A server copy created at 8 wins, one created at 5 loses
  // the tie, and with a local-only lookup even the copy from 8 is ignored.
  const struct {
    base::Address server_metadata;
    BranchLookupLocation location;
    bool from_server;
  } cases[] = {
      {*newer, {}, true},
      {*same, {}, false},
      {*newer, {true, false}, false},  // local only: the server is not asked
  };
  for (const auto& c : cases) {
    server->by_id[id] = RemoteBranchInfo{id, address_of(0x42), c.server_metadata, false};
    auto info = run(branch_info(repository(), "main", c.location));
    ASSERT_TRUE(info.has_value()) << describe(info);
    EXPECT_EQ(info->from_server, c.from_server);
    // The creation time proves which blob was returned, independently of the `from_server` flag.
    EXPECT_EQ(read_branch_created(info->metadata), c.from_server ? 8u : 5u);
  }
}

TEST_F(BranchList, InfoOfAnUnknownBranchIsNotFound) {
  // The local-only location keeps the server out, so the result depends on the name mappings in
  // the store alone.
  auto info = run(branch_info(repository(), "nowhere", {true, false}));
  ASSERT_FALSE(info.has_value());
  EXPECT_TRUE(info.error().inner.is<error_set::NotFound>());

  // An unreadable store must not turn into NotFound: the kind stays Disconnected although the
  // trace says that nothing is known about the branch.
  mutable_store->fail_gets = error_set::ErrorKind::Disconnected;
  auto failing = run(branch_info(repository(), "main", {true, false}));
  ASSERT_FALSE(failing.has_value());
  EXPECT_TRUE(failing.error().inner.is<error_set::Disconnected>());
  EXPECT_TRUE(trace_has(failing.error(), "Nothing known about branch"));
  EXPECT_TRUE(trace_has(failing.error(), "resolving branch info"));
}

}  // namespace
}  // namespace vesk::revision::testing

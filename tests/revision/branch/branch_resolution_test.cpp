/*
 * Resolves a branch given as a name or as 32 hex digits to one record of id, head, metadata
 * address and the local and deleted flags, in remote-only, local-only and default mode. Names and
 * ids go through the fixture's mutable store and its fake server, and the request and read
 * counters prove which of the two was consulted. The later tests cover what builds on those
 * lookups: syncing a branch's metadata address from the server, walking a blob into a summary, and
 * wrapping a transport error as an internal one.
 */
#include "revision/branch/branch_resolution.h"

#include <gtest/gtest.h>

#include "branch_fixture.h"
#include "error_set/traced_text.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/branch/branch_values.h"
#include "revision/content/call_settings.h"
#include "revision/content/state_content_access.h"
#include "revision/state/content_object_store.h"

namespace vesk::revision::testing {
namespace {

using error_set::ErrorKind;

// The first flag confines the lookup to the local store, the second to the server. kDefault leaves
// both at the type's own initial values.
constexpr BranchLookupLocation kRemoteOnly{false, true};
constexpr BranchLookupLocation kLocalOnly{true, false};
constexpr BranchLookupLocation kDefault{};

// Holds nothing but a name: no id and no parent stack. Results that report an id must therefore
// get it from somewhere other than this blob.
MetadataBlob blob_named(std::string_view name) {
  MetadataBlob blob = new_metadata_buffer();
  metadata_blob_set(blob, "name", std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()),
                    static_cast<uint8_t>(MetadataValueType::String));
  return blob;
}

class BranchResolution : public BranchTest {
 protected:
  // A local branch: its metadata blob named `name`, its name mapping and, when given, its head.
  base::Address add_local_branch(const base::Id16& id, std::string_view name, base::Address head = {}) {
    // The returned address is what the tests later expect in ResolvedBranch's metadata field; a
    // failed store is reported and yields the zero address.
    auto address = run(store_branch_metadata(repository(), id, blob_named(name)));
    EXPECT_TRUE(address);
    put_mapping(name, id);
    // A zero head means "none given" and writes no value, which leaves a branch without a head
    // entry.
    if (head != base::Address{}) put_value(kBranchHeadValue, id, head);
    return address ? *address : base::Address{};
  }
  // A stored object that is no metadata blob.
  base::Address add_garbage() {
    auto repo = repository();
    ContentObjectStore objects(state_content_access(repo));
    auto garbage = run(write_bytes(objects, ByteBuffer{9, 9, 9, 9, 9, 9, 9, 9, 9, 9}));
    EXPECT_TRUE(garbage);
    return garbage ? *garbage : base::Address{};
  }
};

TEST_F(BranchResolution, RemoteOnlyReportsEveryMissingBranchAsNotFoundWithTheArgument) {
  // Being offline, having a failed connection and a server without the branch all give the same
  // error, so callers cannot tell them apart by its kind.
  for (Remote remote : {Remote::Offline, Remote::Failed, Remote::Connected}) {
    auto resolved = run(resolve_branch(repository(true, remote), "main", kRemoteOnly));
    EXPECT_EQ(failure_of(resolved), std::pair(ErrorKind::BranchNotFound, std::string("main")));
  }
  // Not even the name mapping may be read locally in this mode.
  EXPECT_EQ(mutable_store->gets, 0);
}

TEST_F(BranchResolution, RemoteOnlyReturnsTheServersRecordByIdOrByName) {
  // A decoy: the local "main" is id 1 with head 0x11, while the server's "main" is id 2. Any local
  // value in the result would break the comparison below.
  add_local_branch(id_of(1), "main", address_of(0x11));
  server->by_name["main"] = RemoteBranchInfo{id_of(2), address_of(3), address_of(4), true};
  // The server's record carries a zero id on purpose. The result still has id 0x55, so the id
  // comes from the request and not from the reply.
  server->by_id[id_of(0x55)] = RemoteBranchInfo{base::Id16{}, address_of(6), address_of(7), false};
  const int gets_before = mutable_store->gets;

  auto by_name = run(resolve_branch(repository(), "main", kRemoteOnly));
  ASSERT_TRUE(by_name) << failure_of(by_name).second;
  // The fields run local, deleted, id, latest, metadata, whereas RemoteBranchInfo ends with its
  // deleted flag; the true given above thus lands in second place.
  EXPECT_EQ(*by_name, (ResolvedBranch{false, true, id_of(2), address_of(3), address_of(4)}));
  // Thirty-two '5' digits decode to sixteen bytes of 0x55, which is id_of(0x55), so this text is
  // taken as an id and sent to the server as one.
  auto by_id = run(resolve_branch(repository(), std::string(32, '5'), kRemoteOnly));
  ASSERT_TRUE(by_id);
  EXPECT_EQ(*by_id, (ResolvedBranch{false, false, id_of(0x55), address_of(6), address_of(7)}));
  ASSERT_EQ(server->requests.size(), 2u);
  EXPECT_EQ(server->requests[1].id, id_of(0x55));
  EXPECT_EQ(mutable_store->gets, gets_before);
}

TEST_F(BranchResolution, RemoteOnlyServerFailuresOtherThanNotFoundBecomeInternalWithTheirMessage) {
  server->failure = ErrorKind::Disconnected;
  auto resolved = run(resolve_branch(repository(), "main", kRemoteOnly));
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().inner.kind(), ErrorKind::Internal);
  // The wrapped error starts a fresh trace with a single frame; the cause survives only in the
  // rendered text, checked below.
  ASSERT_EQ(resolved.error().trace.locations.size(), 1u);
  EXPECT_TRUE(trace_has(resolved.error(), kFailedToGetInformationFromRemote));
  EXPECT_NE(error_set::traced_to_string(resolved.error()).find("Disconnected from server"), std::string::npos);

  // Failing to obtain the service is a separate path: its kind stays NotSupported instead of
  // becoming Internal.
  connection->no_service = true;
  auto no_service = run(resolve_branch(repository(), "main", kRemoteOnly));
  ASSERT_FALSE(no_service);
  EXPECT_EQ(no_service.error().inner.kind(), ErrorKind::NotSupported);
  EXPECT_TRUE(trace_has(no_service.error(), "Failed to connect to remote revision service"));
}

TEST_F(BranchResolution, LocalOnlyReadsTheStoreValuesAndNeverTheServer) {
  // Stored as "Main" and looked up as "main", so the name mapping ignores case.
  const base::Address metadata = add_local_branch(id_of(1), "Main", address_of(0x11));
  auto by_name = run(resolve_branch(repository(), "main", kLocalOnly));
  ASSERT_TRUE(by_name) << failure_of(by_name).second;
  EXPECT_EQ(*by_name, (ResolvedBranch{true, false, id_of(1), address_of(0x11), metadata}));

  // Id 2 borrows the first branch's metadata and gets no head. The blob's name "Main" maps to id
  // 1, which differs from 2, so the record counts as deleted, and the missing head shows as a zero
  // address without failing the lookup.
  put_value(kBranchMetadataValue, id_of(2), metadata);
  auto headless = run(resolve_branch(repository(), base::id16_to_hex_string(id_of(2)), kLocalOnly));
  ASSERT_TRUE(headless);
  EXPECT_EQ(headless->latest, base::Address{});
  EXPECT_TRUE(headless->local);
  EXPECT_TRUE(headless->deleted);  // "Main" leads to another branch
  EXPECT_TRUE(server->requests.empty());
}

TEST_F(BranchResolution, LocalOnlyFailsForAnUnknownIdOrName) {
  // The server does know this id, so the failure below proves that local-only mode never falls
  // back to it.
  server->by_id[id_of(0xAA)] = RemoteBranchInfo{id_of(0xAA), address_of(1), address_of(2), false};
  auto by_id = run(resolve_branch(repository(), std::string(32, 'A'), kLocalOnly));
  ASSERT_FALSE(by_id);
  // The id is parsed and printed again, so upper-case 'A' digits come back in lower case; a name
  // such as "Topic" is returned as typed.
  EXPECT_EQ(failure_of(by_id), std::pair(ErrorKind::BranchNotFound, std::string(32, 'a')));
  EXPECT_TRUE(trace_has(by_id.error(), "loading branch metadata locally"));

  auto by_name = run(resolve_branch(repository(), "Topic", kLocalOnly));
  EXPECT_EQ(failure_of(by_name), std::pair(ErrorKind::BranchNotFound, std::string("Topic")));
  EXPECT_TRUE(server->requests.empty());
}

TEST_F(BranchResolution, DefaultModeGivesTheEmptyRecordForAnIdNobodyKnows) {
  const std::string zeros(32, '0');
  auto offline_zero = run(resolve_branch(repository(true, Remote::Offline), zeros, kDefault));
  ASSERT_TRUE(offline_zero);
  EXPECT_EQ(*offline_zero, ResolvedBranch{});

  // An unknown id is a success in this mode: the record carries the id with both flags false and
  // zero addresses. Callers must look at the contents, not just at whether the call succeeded.
  for (Remote remote : {Remote::Offline, Remote::Failed, Remote::Connected}) {
    auto unknown = run(resolve_branch(repository(true, remote), std::string(32, '7'), kDefault));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(*unknown, (ResolvedBranch{false, false, id_of(0x77), {}, {}}));
  }

  // With a zero metadata address the branch stays non-local, and the server's head and deleted
  // flag are passed on.
  server->by_id[id_of(0x77)] = RemoteBranchInfo{id_of(0x77), address_of(1), base::Address{}, true};
  auto server_only = run(resolve_branch(repository(), std::string(32, '7'), kDefault));
  ASSERT_TRUE(server_only);
  EXPECT_EQ(*server_only, (ResolvedBranch{false, true, id_of(0x77), address_of(1), {}}));
}

// Differs from the server-only case above just in the metadata address and the deleted flag. A
// non-zero metadata address makes local true, and the head is then empty although the server
// offered address_of(1).
TEST_F(BranchResolution, DefaultModeCountsAServerMetadataAddressAsLocal) {
  server->by_id[id_of(0x77)] = RemoteBranchInfo{id_of(0x77), address_of(1), address_of(2), false};
  auto resolved = run(resolve_branch(repository(), std::string(32, '7'), kDefault));
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, (ResolvedBranch{true, false, id_of(0x77), {}, address_of(2)}));
}

TEST_F(BranchResolution, ABranchWhoseNameNowLeadsElsewhereIsDeletedLocally) {
  // The order matters: the second call maps "main" to id 2, while branch 1 keeps its own head and
  // metadata and so remains resolvable by id.
  const base::Address old_metadata = add_local_branch(id_of(1), "main", address_of(0x11));
  const base::Address new_metadata = add_local_branch(id_of(2), "main", address_of(0x22));

  auto old_branch = run(resolve_branch(repository(), base::id16_to_hex_string(id_of(1)), kDefault));
  ASSERT_TRUE(old_branch);
  EXPECT_EQ(*old_branch, (ResolvedBranch{true, true, id_of(1), address_of(0x11), old_metadata}));
  auto by_name = run(resolve_branch(repository(), "main", kDefault));
  ASSERT_TRUE(by_name);
  EXPECT_EQ(*by_name, (ResolvedBranch{true, false, id_of(2), address_of(0x22), new_metadata}));

  // Archiving removes the mapping: the branch's own name no longer leads anywhere.
  put_mapping("main", base::Id16{});
  EXPECT_TRUE(run(branch_deleted_locally(repository(), new_metadata, std::nullopt, id_of(2))));
  // A given name that is the blob's name decides by the id it was mapped to.
  EXPECT_FALSE(run(branch_deleted_locally(repository(), new_metadata, std::pair(std::string("main"), id_of(2)), id_of(2))));
  // Without a readable name nothing counts as deleted.
  EXPECT_FALSE(run(branch_deleted_locally(repository(), add_garbage(), std::nullopt, id_of(2))));
  EXPECT_FALSE(run(branch_deleted_locally(repository(), base::Address{}, std::nullopt, id_of(2))));
}

// An unknown name is an error here, unlike an unknown id, because there is no id to put into an
// empty record.
TEST_F(BranchResolution, DefaultModeFallsBackToTheServerForAnUnknownName) {
  server->by_name["feature"] = RemoteBranchInfo{id_of(3), address_of(4), address_of(5), false};
  auto found = run(resolve_branch(repository(), "feature", kDefault));
  ASSERT_TRUE(found) << failure_of(found).second;
  EXPECT_EQ(found->id, id_of(3));
  EXPECT_EQ(found->metadata, address_of(5));

  for (Remote remote : {Remote::Offline, Remote::Connected}) {
    auto missing = run(resolve_branch(repository(true, remote), "nowhere", kDefault));
    EXPECT_EQ(failure_of(missing), std::pair(ErrorKind::BranchNotFound, std::string("nowhere")));
  }
}

TEST_F(BranchResolution, TheRunningCallsLocationOptionsChooseTheMode) {
  EXPECT_FALSE(running_call_location().local_only);
  EXPECT_FALSE(running_call_location().remote_only);
  // Static storage lets the captureless lambda below read the settings, and changes made between
  // calls take effect without installing the reader again.
  static CallSettings settings;
  set_call_settings_reader([]() -> std::optional<CallSettings> { return settings; });
  // With both options set, remote-only wins: "main" exists locally, yet the lookup reports it as
  // not found.
  settings.remote_only = true;
  settings.local_only = true;
  EXPECT_TRUE(running_call_location().remote_only);
  add_local_branch(id_of(1), "main");
  auto remote = run(resolve_branch(repository(), "main"));
  EXPECT_EQ(failure_of(remote).first, ErrorKind::BranchNotFound);
  settings.remote_only = false;
  auto local = run(resolve_branch(repository(), "main"));
  EXPECT_TRUE(local && local->local);
  // The reader is shared beyond this test, so it has to be removed again. The checks above are all
  // non-fatal, so a failing one does not skip this line.
  set_call_settings_reader(nullptr);
}

TEST_F(BranchResolution, SyncReplacesAnUnreadableLocalAddressWithTheServers) {
  const base::Address garbage = add_garbage();
  put_value(kBranchMetadataValue, id_of(1), garbage);
  auto offline = run(sync_branch_metadata(repository(true, Remote::Offline), id_of(1)));
  ASSERT_FALSE(offline);
  EXPECT_TRUE(trace_has(offline.error(), "Failed to deserialize branch metadata"));
  // A failed sync must leave the stored address as it was, even though what it points to cannot be
  // read.
  EXPECT_EQ(raw_value(kBranchMetadataValue, id_of(1)), garbage.bytes);

  const MetadataBlob blob = blob_named("main");
  // Stored under id 9 so that the blob exists in the content store while id 1 still points to the
  // garbage.
  const base::Address good = run(store_branch_metadata(repository(), id_of(9), blob)).value();
  server->by_id[id_of(1)] = RemoteBranchInfo{id_of(1), address_of(1), good, false};
  auto synced = run(sync_branch_metadata(repository(), id_of(1)));
  ASSERT_TRUE(synced) << failure_of(synced).second;
  EXPECT_EQ(*synced, blob);
  EXPECT_EQ(raw_value(kBranchMetadataValue, id_of(1)), good.bytes);
}

TEST_F(BranchResolution, SyncReportsTheLocalFailureWhenTheServerCannotHelpAndAFailedWriteAsSuch) {
  server->failure = ErrorKind::Disconnected;
  auto unreachable = run(sync_branch_metadata(repository(), id_of(1)));
  // The local "not found" is reported with the branch's id; the server's Disconnected does not
  // replace it.
  EXPECT_EQ(failure_of(unreachable), std::pair(ErrorKind::BranchNotFound, base::id16_to_hex_string(id_of(1))));

  server->failure.reset();
  server->by_id[id_of(1)] = RemoteBranchInfo{id_of(1), address_of(1), address_of(2), false};
  // The server can now supply an address, but the repository lacks write access, so recording it
  // fails and that failure is the one reported.
  auto read_only = run(sync_branch_metadata(repository(false), id_of(1)));
  EXPECT_EQ(failure_of(read_only).first, ErrorKind::WriteRequired);
}

TEST_F(BranchResolution, TheWalkFillsInTheBranchAndItsHead) {
  put_value(kBranchHeadValue, id_of(1), address_of(0x31));
  // Only a head is stored for id 1. The blob comes from the caller and holds no id, so the summary
  // takes its id from the argument and its latest from the store.
  auto summary = run(walk_branch_metadata(repository(), blob_named("main"), id_of(1)));
  ASSERT_TRUE(summary) << failure_of(summary).second;
  EXPECT_EQ(summary->name, "main");
  EXPECT_EQ(summary->id, id_of(1));
  EXPECT_EQ(summary->latest, address_of(0x31));

  auto unknown = run(walk_branch_metadata(repository(true, Remote::Offline), blob_named("main"), id_of(2)));
  EXPECT_EQ(failure_of(unknown).first, ErrorKind::BranchNotFound);
  // A fatal check, because back() on an empty trace would be undefined behaviour.
  ASSERT_FALSE(unknown.error().trace.locations.empty());
  EXPECT_EQ(unknown.error().trace.locations.back().context.view(), "Failed to walk branch metadata");
}

TEST(BranchErrors, InternalWithMessageHoldsTheTransportErrorUnderANewOneFrameTrace) {
  auto transport = error_set::new_traced<error_set::TransportError>(error_set::Disconnected{});
  // Gives the transport error a frame of its own, so the count of one below proves that the old
  // trace is dropped and not extended.
  transport.trace.push(error_set::TraceFrame::at(std::source_location::current()));
  auto internal = internal_error_with_message(std::move(transport), "Failed to get information from remote");
  EXPECT_EQ(internal.inner.kind(), ErrorKind::Internal);
  ASSERT_EQ(internal.trace.locations.size(), 1u);
  EXPECT_EQ(internal.trace.locations[0].context.view(), "Failed to get information from remote");
  std::string display;
  error_set::write_display(display, internal);
  EXPECT_NE(display.find("Disconnected from server"), std::string::npos);
}

}  // namespace
}  // namespace vesk::revision::testing

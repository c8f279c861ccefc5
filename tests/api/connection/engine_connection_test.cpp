/*
 * Drives the engine's connection layer against an in-process gRPC server and checks both ends:
 * what the caller gets back, and which request and headers the server recorded. A test sets the
 * server's handlers first, opens a connection, takes a client or a session from it and blocks on
 * each call, so the last recorded call is the one just made. Opens for the same URL share a cached
 * transport connection, together with its session table and environment. The cache outlives a
 * single test, so it is drained after each one, while the server still runs.
 */
#include "api/connection/engine_connection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "api/connection/loopback_server.h"
#include "base/runtime/runtime.h"
#include "revision/metadata/metadata_service.h"
#include "base/types/typed_bytes.h"
#include "error_set/traced_text.h"
#include "revision/repository/connection_settings.h"
#include "revision/repository/remote_connection.h"
#include "transport/connection/connection.h"
#include "transport/connection/connection_cache.h"
#include "api/support/frame_hooks.h"

namespace vesk::api {
namespace {

using testing::LoopbackServer;
namespace rev_wire = testing::rev_wire;

// Consecutive bytes counted up from the seed, wrapping at 256: id16(0x10) starts 10 11 12.
// Different seeds differ in every byte, so a swapped or truncated id cannot compare equal.
base::Id16 id16(uint8_t seed) {
  base::Id16 id;
  for (size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<uint8_t>(seed + i);
  return id;
}
// Steps by two where id16 steps by one: address(1) starts 01 03 05, id16(1) starts 01 02 03. An id
// put where an address belongs therefore shows up even when both come from the same seed.
base::Address address(uint8_t seed) {
  base::Address out;
  for (size_t i = 0; i < out.bytes.size(); ++i) out.bytes[i] = static_cast<uint8_t>(seed + 2 * i);
  return out;
}
// The byte form used in protobuf fields and in the partition header. Expected values go through
// the same conversion as the bytes the handlers send.
std::string wire(const base::Id16& id) { return base::id16_to_shared_bytes(id); }
std::string wire(const base::Address& a) { return base::address32_to_shared_bytes(a); }

// Text for a failed assertion. The error is read only when the result holds one, so the helper can
// be given a result of either kind.
template <class T>
std::string failure_text(const storage::TransportResult<T>& result) {
  return result ? "<success>" : error_set::traced_to_string(result.error());
}

// The two ids differ in every byte, so a header carrying the wrong repository cannot pass for the
// right one.
const base::Id16 kRepository = id16(0x10);
const base::Id16 kOtherRepository = id16(0x40);

// Every test opens through the engine's own opener, with no connection left cached from another.
class EngineConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::restore_frame_connection_opener(); }
  // GoogleTest runs this before it destroys the fixture's members, so the cached connections are
  // drained while `server` is still up. Handles local to the test body are already gone by then.
  void TearDown() override {
    base::block_on(transport::drain_connection_cache());
    testing::restore_frame_connection_opener();
  }

  // Setting 0 asks for the default number of storage connections, which is ten; any other value is
  // taken as the number itself. Tests that need one session per call pass 1.
  revision::ConnectionTarget target(uint32_t setting = 0, std::string identity = "") const {
    return revision::ConnectionTarget{server.url(), std::move(identity), setting};
  }
  // A failed open is recorded and gives a null handle, because a fatal assertion cannot be used in
  // a function that returns a value. Tests therefore assert on the handle before they use it.
  revision::RemoteConnectionRef open(revision::ConnectionTarget asked, base::Id16 repository_id = kRepository) {
    auto opened = base::block_on(revision::open_connection(std::move(asked), repository_id));
    EXPECT_TRUE(opened) << failure_text(opened);
    return opened ? *opened : nullptr;
  }
  // Starts, or finds, the session of a call on a repository. The repository is the one passed
  // here, not the one the handle was opened for. After a failure the session is a default one, so
  // tests assert on `client` before they query through it.
  storage::StorageSession session(revision::RemoteConnection& connection, const std::string& call_id,
                                  base::Id16 repository_id = kRepository) {
    auto started = base::block_on(connection.start_session(call_id, repository_id));
    EXPECT_TRUE(started) << failure_text(started);
    return started ? *started : storage::StorageSession{};
  }

  // GoogleTest builds a new fixture for each test, so the handlers, the recorded calls and the
  // port start afresh.
  LoopbackServer server;
};

void expect_target(const revision::ConnectionTarget& got, const revision::ConnectionTarget& asked) {
  EXPECT_EQ(got.remote_url, asked.remote_url);
  EXPECT_EQ(got.identity, asked.identity);
  EXPECT_EQ(got.connection_setting, asked.connection_setting);
}

TEST_F(EngineConnectionTest, OpeningTwiceGivesTheAskedTargetsOverOneCachedConnection) {
  // The first open creates the transport connection, so its setting of 1 counts for both handles:
  // a call then has a single session to hand out, and the equality checks below hold. With more
  // storage connections, successive starts would spread over several clients.
  const auto first_target = target(1);
  auto first = open(first_target);
  ASSERT_TRUE(first);
  expect_target(first->target(), first_target);

  // Same URL, another repository and setting: the transport connection is found in the cache (no
  // second environment query), while the engine's handle reports what this open asked for.
  const auto second_target = target(7);
  auto second = open(second_target, kOtherRepository);
  ASSERT_TRUE(second);
  expect_target(second->target(), second_target);
  // Checked again after the second open, since a target kept on the shared connection would now
  // hold the second one's values.
  expect_target(first->target(), first_target);
  EXPECT_EQ(server.calls("EnvironmentGet").size(), 1u);

  // Both handles share the connection's session table: the same call gets the same session.
  const auto through_first = session(*first, "call-1");
  // Both starts use kRepository, the helper's default, although `second` was opened for another
  // repository. Call id and repository match, so the table gives back the session that exists.
  const auto through_second = session(*second, "call-1");
  ASSERT_TRUE(through_first.client);
  EXPECT_EQ(through_second.client, through_first.client);
  EXPECT_EQ(through_second.session_id, through_first.session_id);
}

// Builds one streamed branch whose fields all follow from the seed, so that each can be told
// apart. For 0x50: created is 1080, latest is address(0x51), and the stack entries pair
// address(0x5a) with id16(0x64) and address(0x5b) with id16(0x65).
rev_wire::BranchListResponse listed(const std::string& name, const std::string& category, uint8_t seed,
                                    int stack_entries) {
  rev_wire::BranchListResponse response;
  auto& branch = *response.mutable_branch();
  branch.set_id(wire(id16(seed)));
  branch.set_name(name);
  branch.set_category(category);
  branch.set_creator("ana");
  branch.set_created(1000 + seed);
  branch.set_latest(wire(address(seed + 1)));
  for (int i = 0; i < stack_entries; ++i) {
    auto* point = branch.add_stack();
    point->set_revision_signature(wire(address(seed + 10 + i)));
    point->set_branch_id(wire(id16(seed + 20 + i)));
  }
  return response;
}

TEST_F(EngineConnectionTest, RevisionClientReachesTheServerAndConvertsBranches) {
  // Gives the same branch whatever was asked, so the lookup itself has to be checked on the
  // recorded request. Each field has its own seed, and `deleted` is true because false could also
  // be a field that was never converted.
  server.branch_get = [](const rev_wire::BranchGetRequest&, rev_wire::BranchGetResponse& response) {
    auto& branch = *response.mutable_branch();
    branch.set_id(wire(id16(1)));
    branch.set_latest(wire(address(2)));
    branch.set_metadata(wire(address(3)));
    branch.set_deleted(true);
    return ::grpc::Status::OK;
  };
  server.branch_list = [](::grpc::ServerWriter<rev_wire::BranchListResponse>& writer) {
    // Each Write is one message of the stream. The client gathers them into one list in the order
    // they were sent, which the index checks below rely on.
    writer.Write(listed("main", "trunk", 0x50, 2));
    writer.Write(listed("dev", "feature", 0x60, 0));
    return ::grpc::Status::OK;
  };
  auto connection = open(target());
  ASSERT_TRUE(connection);

  // The repository opened for and another one on the same connection: each client speaks for the
  // repository it was asked for.
  for (const base::Id16& repository : {kRepository, kOtherRepository}) {
    SCOPED_TRACE(base::id16_to_hex_string(repository));
    auto client = base::block_on(connection->revision_client(repository));
    ASSERT_TRUE(client) << failure_text(client);

    struct Case {
      revision::BranchSelector selector;
      rev_wire::BranchGetRequest::LookupCase sent;
      std::string sent_value;
    };
    // The first selector has both an id and a name: the id wins, and "ignored" must not be sent.
    // The second has no id, so the name is sent instead.
    for (const Case& c : {Case{{id16(1), "ignored"}, rev_wire::BranchGetRequest::kId, wire(id16(1))},
                          Case{{std::nullopt, "main"}, rev_wire::BranchGetRequest::kName, "main"}}) {
      auto found = base::block_on((*client)->branch_get(c.selector));
      ASSERT_TRUE(found) << failure_text(found);
      EXPECT_EQ(*found, (revision::RemoteBranchInfo{id16(1), address(2), address(3), true}));
      const auto call = server.calls("BranchGet").back();
      const auto request = call.parsed<rev_wire::BranchGetRequest>();
      ASSERT_EQ(request.lookup_case(), c.sent);
      EXPECT_EQ(c.sent == rev_wire::BranchGetRequest::kId ? request.id() : request.name(), c.sent_value);
      // The repository travels in this header, not in the request message, so one transport
      // connection can serve clients of several repositories.
      EXPECT_EQ(call.header("vesk-partition-bin"), wire(repository));
    }

    auto branches = base::block_on((*client)->branch_list());
    ASSERT_TRUE(branches) << failure_text(branches);
    ASSERT_EQ(branches->size(), 2u);
    const auto& main = (*branches)[0];
    EXPECT_EQ(main.name, "main");
    EXPECT_EQ(main.category, "trunk");
    EXPECT_EQ(main.creator, "ana");
    EXPECT_EQ(main.created, 1000u + 0x50);
    EXPECT_EQ(main.id, id16(0x50));
    EXPECT_EQ(main.latest, address(0x51));
    EXPECT_EQ(main.stack, (std::vector<revision::BranchStackEntry>{{address(0x5a), id16(0x64)},
                                                                   {address(0x5b), id16(0x65)}}));
    const auto& dev = (*branches)[1];
    EXPECT_EQ(dev.name, "dev");
    EXPECT_EQ(dev.category, "feature");
    EXPECT_EQ(dev.id, id16(0x60));
    EXPECT_TRUE(dev.stack.empty());
    EXPECT_EQ(server.calls("BranchList").back().header("vesk-partition-bin"), wire(repository));
  }
}

TEST_F(EngineConnectionTest, BranchMetadataIsReadAndSwappedOnTheRevisionService) {
  auto connection = open(target());
  ASSERT_TRUE(connection);
  auto service = revision::metadata_service_of(*connection);
  ASSERT_TRUE(service) << failure_text(service);
  const base::Id16 branch = id16(0x33);
  // The server starts with 32 zero bytes as its metadata, which equals a default Address. That is
  // why the first read gives one and the first swap can expect one.
  base::Address first, second;
  first.bytes.fill(0x01);
  second.bytes.fill(0x02);

  auto initial = base::block_on((*service)->branch_metadata_get(kRepository, branch));
  ASSERT_TRUE(initial) << failure_text(initial);
  EXPECT_EQ(*initial, base::Address{});

  auto applied = base::block_on((*service)->branch_metadata_set(kRepository, branch, base::Address{}, first));
  ASSERT_TRUE(applied) << failure_text(applied);
  EXPECT_TRUE(applied->applied);
  EXPECT_EQ(applied->current, first);

  // A swap that expects an address the server no longer holds changes nothing and reports the current one.
  auto refused = base::block_on((*service)->branch_metadata_set(kRepository, branch, base::Address{}, second));
  // The server's answer sets only the address it now holds. That address is `first` and not the
  // requested `second`, which is how the refusal can be told; the call itself still succeeds.
  ASSERT_TRUE(refused) << failure_text(refused);
  EXPECT_FALSE(refused->applied);
  EXPECT_EQ(refused->current, first);

  // The server records a request before it compares addresses, so the refused swap is listed too.
  // Entry 0 is the swap that went through and carries `first`.
  const auto calls = server.calls("BranchMetadataSet");
  ASSERT_EQ(calls.size(), 2u);
  rev_wire::BranchMetadataSetRequest sent;
  ASSERT_TRUE(sent.ParseFromString(calls[0].request));
  EXPECT_EQ(sent.id(), wire(branch));
  EXPECT_EQ(sent.metadata(), wire(first));
}

TEST_F(EngineConnectionTest, RevisionListSendsEitherStartAndConvertsThePage) {
  server.revision_list = [](const rev_wire::RevisionListRequest& request, rev_wire::RevisionListResponse& response) {
    // A start by branch and number gets an empty response, a start by signature gets the page. One
    // handler thus covers both the empty and the filled conversion.
    if (request.start_case() != rev_wire::RevisionListRequest::kSignature) return ::grpc::Status::OK;
    auto* item = response.add_items();
    item->set_number(7);
    item->set_signature(wire(address(1)));
    item->set_metadata(wire(address(2)));
    // The length is given because the state begins with a zero byte; built from the bare literal,
    // the string would end before its first byte.
    item->set_state(std::string("\x00\x01\x02", 3));
    // Only the number is set. The conversion has to turn the missing signature into a zero address
    // and the missing state into an empty vector, not into an error.
    response.add_items()->set_number(8);
    response.set_signature_forward(wire(address(3)));
    response.set_signature_backward(wire(address(4)));
    return ::grpc::Status::OK;
  };
  auto connection = open(target());
  ASSERT_TRUE(connection);
  auto client = base::block_on(connection->revision_client(kRepository));
  ASSERT_TRUE(client) << failure_text(client);

  auto empty = base::block_on((*client)->revision_list(revision::RevisionListByNumber{id16(5), 3}));
  ASSERT_TRUE(empty) << failure_text(empty);
  EXPECT_TRUE(empty->items.empty());
  // With no neighbouring page named, both signatures come back as zero addresses while the call
  // succeeds.
  EXPECT_EQ(empty->signature_forward, base::Address{});
  EXPECT_EQ(empty->signature_backward, base::Address{});
  const auto by_number = server.calls("RevisionList").back().parsed<rev_wire::RevisionListRequest>();
  ASSERT_EQ(by_number.start_case(), rev_wire::RevisionListRequest::kBranch);
  EXPECT_EQ(by_number.branch().branch_id(), wire(id16(5)));
  EXPECT_EQ(by_number.branch().number(), 3u);

  auto page = base::block_on((*client)->revision_list(revision::RevisionListBySignature{address(6)}));
  ASSERT_TRUE(page) << failure_text(page);
  EXPECT_EQ(server.calls("RevisionList").back().parsed<rev_wire::RevisionListRequest>().signature(),
            wire(address(6)));
  ASSERT_EQ(page->items.size(), 2u);
  EXPECT_EQ(page->items[0].number, 7u);
  EXPECT_EQ(page->items[0].signature, address(1));
  EXPECT_EQ(page->items[0].metadata, address(2));
  EXPECT_EQ(page->items[0].state, (std::vector<uint8_t>{0, 1, 2}));
  EXPECT_EQ(page->items[1].number, 8u);
  EXPECT_EQ(page->items[1].signature, base::Address{});
  EXPECT_TRUE(page->items[1].state.empty());
  EXPECT_EQ(page->signature_forward, address(3));
  EXPECT_EQ(page->signature_backward, address(4));
}

TEST_F(EngineConnectionTest, ObliterateSendsTheAddressForTheRepositoryTheConnectionWasOpenedFor) {
  const base::AddressWithId removed{address(0x70), id16(0x80)};
  // The second open finds the first one's transport connection in the cache; its administration
  // client must still speak for its own repository.
  for (const base::Id16& repository : {kRepository, kOtherRepository}) {
    SCOPED_TRACE(base::id16_to_hex_string(repository));
    auto connection = open(target(), repository);
    ASSERT_TRUE(connection);
    // Unlike revision_client, this takes no repository, so the handle has to remember the one it
    // was opened for, even when its transport connection was made for another.
    auto admin = base::block_on(connection->admin_client());
    ASSERT_TRUE(admin) << failure_text(admin);
    auto result = base::block_on((*admin)->obliterate(removed));
    ASSERT_TRUE(result) << failure_text(result);

    const auto call = server.calls("Obliterate").back();
    const auto request = call.parsed<testing::admin_wire::ObliterateRequest>();
    // The address goes into the hash field and the id into the context field.
    EXPECT_EQ(request.address().hash(), wire(removed.address));
    EXPECT_EQ(request.address().context(), wire(removed.id));
    EXPECT_EQ(call.header("vesk-partition-bin"), wire(repository));
  }
  // One request per pass: nothing was sent twice.
  EXPECT_EQ(server.calls("Obliterate").size(), 2u);
}

TEST_F(EngineConnectionTest, BeginCallMakesTheNextStartSessionStartANewOne) {
  // One storage connection: the pool of a call holds one session, handed out every time.
  auto connection = open(target(1));
  ASSERT_TRUE(connection);

  const auto first = session(*connection, "call-1");
  ASSERT_TRUE(first.client);
  const auto again = session(*connection, "call-1");
  EXPECT_EQ(again.client, first.client);
  EXPECT_EQ(again.session_id, first.session_id);

  // The session is authorized for its call and repository: its requests say so on the wire.
  const base::AddressWithId asked{address(1), id16(2)};
  auto queried = base::block_on(first.client->query(first.session_id, {asked}));
  ASSERT_TRUE(queried) << failure_text(queried);
  // The server answers with one result per address, so one address gives one byte.
  EXPECT_EQ(*queried, std::vector<uint8_t>{1});
  auto query = server.calls("Query").back();
  EXPECT_EQ(query.header("x-marn-correlation-id"), "call-1");
  EXPECT_EQ(query.header("vesk-partition-bin"), wire(kRepository));

  // Another call, or the same call id on another repository, leaves call-1's session alone.
  const auto other_call = session(*connection, "call-2");
  EXPECT_NE(other_call.session_id, first.session_id);
  // Sessions are kept by repository and call id together. Neither this pair nor the next is call-1
  // on kRepository, so its session must survive both.
  connection->begin_call(kRepository, "call-2");
  connection->begin_call(kOtherRepository, "call-1");
  EXPECT_EQ(session(*connection, "call-1").session_id, first.session_id);

  // Makes call-1 give up its session; the replacement is created by the next start_session, not
  // here.
  connection->begin_call(kRepository, "call-1");
  const auto fresh = session(*connection, "call-1");
  ASSERT_TRUE(fresh.client);
  EXPECT_NE(fresh.session_id, first.session_id);
  // Also compared with call-2's session, since handing out another call's session would pass the
  // check above.
  EXPECT_NE(fresh.session_id, other_call.session_id);
  queried = base::block_on(fresh.client->query(fresh.session_id, {asked}));
  ASSERT_TRUE(queried) << failure_text(queried);
  query = server.calls("Query").back();
  EXPECT_EQ(query.header("x-marn-correlation-id"), "call-1");
  EXPECT_EQ(query.header("vesk-partition-bin"), wire(kRepository));
  // From now on the new session is the call's.
  EXPECT_EQ(session(*connection, "call-1").session_id, fresh.session_id);
}

TEST_F(EngineConnectionTest, ClearingSessionsMakesEveryCallStartNewOnes) {
  auto connection = open(target(1));
  ASSERT_TRUE(connection);
  const auto first = session(*connection, "call-1");
  const auto second = session(*connection, "call-2", kOtherRepository);
  ASSERT_TRUE(first.client && second.client);

  // Takes in every call and repository on the connection, where begin_call touches a single pair.
  // The two sessions differ in both, so clearing just one call or one repository would fail below.
  revision::clear_connection_sessions(*connection);
  const auto first_again = session(*connection, "call-1");
  const auto second_again = session(*connection, "call-2", kOtherRepository);
  ASSERT_TRUE(first_again.client && second_again.client);
  EXPECT_NE(first_again.session_id, first.session_id);
  EXPECT_NE(second_again.session_id, second.session_id);
  // The table keeps working after it was cleared: the new session is stored and found again.
  EXPECT_EQ(session(*connection, "call-1").session_id, first_again.session_id);
}

TEST_F(EngineConnectionTest, TheQueryBatchLimitIsTheOneTheServersEnvironmentNames) {
  auto unconfigured = open(target());
  ASSERT_TRUE(unconfigured);
  // With a limit of 0 the server sends no configuration at all, and that must read as no limit
  // named, not as a limit of zero.
  EXPECT_EQ(revision::connection_query_batch(*unconfigured), std::nullopt);
  // The limit comes from the environment query made for a new connection. Without this drain the
  // second open would find the cached connection for the same URL and never see the 64.
  base::block_on(transport::drain_connection_cache());

  server.environment_query_batch = 64;
  auto configured = open(target());
  ASSERT_TRUE(configured);
  EXPECT_EQ(revision::connection_query_batch(*configured), std::optional<uint64_t>(64));
}

TEST(StorageConnectionCount, ZeroMeansTheMostAndEveryOtherSettingIsKept) {
  struct Case {
    uint32_t option;
    uint32_t count;
  };
  // Only 0 is replaced, by ten. Ten is no ceiling: 11 and UINT32_MAX come back unchanged.
  for (const Case& c : {Case{0, 10}, Case{1, 1}, Case{4, 4}, Case{10, 10}, Case{11, 11}, Case{UINT32_MAX, UINT32_MAX}}) {
    EXPECT_EQ(storage_connection_count(c.option), c.count) << c.option;
  }
}

TEST_F(EngineConnectionTest, TheConnectionSettingDecidesHowManyStorageClientsACallsSessionsSpreadOver) {
  struct Case {
    uint32_t setting;
    size_t clients;
  };
  for (const Case& c : {Case{3, 3}, Case{0, 10}}) {
    SCOPED_TRACE(c.setting);
    LoopbackServer own;  // a fresh server, so that the open makes a new connection
    auto opened = base::block_on(revision::open_connection({own.url(), "", c.setting}, kRepository));
    ASSERT_TRUE(opened) << failure_text(opened);
    // The pointers serve as identities only and are not dereferenced.
    std::set<storage::StorageClient*> clients;
    // The id is paired with its client, so equal ids on two clients count as two sessions.
    std::set<std::pair<storage::StorageClient*, uint32_t>> sessions;
    // Goes round twice. With setting 3 there are six starts, and the last three must reuse what
    // the first three made: three clients and three sessions, not six.
    for (size_t i = 0; i < 2 * c.clients; ++i) {
      const auto started = session(**opened, "call");
      clients.insert(started.client.get());
      sessions.insert({started.client.get(), started.session_id});
    }
    EXPECT_EQ(clients.size(), c.clients);
    EXPECT_EQ(sessions.size(), c.clients);
    // Closed while its server still answers.
    opened->reset();
    // TearDown would be too late here, because `own` is destroyed at the end of each pass.
    base::block_on(transport::drain_connection_cache());
  }
}

}  // namespace
}  // namespace vesk::api

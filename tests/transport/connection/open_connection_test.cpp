#include "transport/connection/open_connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "credential/token_store_fixture.h"
#include "credential/user_tokens.h"
#include "error_set/traced_text.h"
#include "revision/util/log_capture.h"
#include "revision/util/run_task.h"
#include "transport/connection/connection_cache.h"
#include "transport/connection/fake_services.h"
#include "transport/session/session.h"
#include "transport/support/failure_text.h"

namespace vesk::transport {
namespace {

using revision::testing::LogCapture;
using revision::testing::run;
using testing::FakeConnector;
using testing::FakeExchange;
using testing::internal_error;
using testing::Traced;
using transport::testing::failure_text;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

constexpr std::string_view kUrl = "fake://server.test";
constexpr std::string_view kAuthUrl = "yvo-auth://auth.test";

base::Id16 repository(uint8_t fill) {
  base::Id16 id;
  id.bytes.fill(fill);
  return id;
}

std::string display(const Traced& error) { return error_set::traced_to_string(error); }

std::string display_of(const std::optional<TransportResult<void>>& outcome) {
  if (!outcome) return "<pending>";
  return *outcome ? "<connected>" : display(outcome->error());
}

// Each test has its own connector for the "fake" scheme, its own token exchange and token store,
// and leaves the connection cache empty.
class OpenConnectionTest : public credential::testing::TokenStoreTest {
 protected:
  OpenConnectionTest() {
    (void)find_service_connector("vesk");
    register_service_connector("fake", connector);
    install_token_exchange(exchange);
  }
  ~OpenConnectionTest() override {
    run(drain_connection_cache());
    install_token_exchange(nullptr);
  }

  SharedConnection open(std::string identity, base::Id16 id = repository(1), uint32_t count = 1,
                        std::string url = std::string(kUrl)) {
    auto connection = run(open_connection(std::move(url), std::move(identity), id, count));
    EXPECT_TRUE(connection) << failure_text(connection);
    return connection ? *connection : nullptr;
  }
  Traced open_fails(std::string identity, base::Id16 id = repository(1)) {
    auto connection = run(open_connection(std::string(kUrl), std::move(identity), id, 1));
    EXPECT_FALSE(connection);
    return connection ? internal_error("opened") : connection.error();
  }
  // Waits for every group of the connection to be decided.
  static void settle(const SharedConnection& connection) {
    for (const auto& readiness : {connection->storage_ready, connection->revision_ready, connection->lock_ready,
                                  connection->repository_ready}) {
      (void)run(readiness->wait());
    }
  }
  void use_authentication() {
    connector->environment.has_endpoint = true;
    connector->environment.auth_url = std::string(kAuthUrl);
  }
  void store_identity(const std::string& identity) {
    auto stored = run(credential::store_user_token(std::string(kAuthUrl), identity, "token-of-" + identity,
                                                   {"server.test"}));
    ASSERT_TRUE(stored);
  }

  std::shared_ptr<FakeConnector> connector = std::make_shared<FakeConnector>();
  std::shared_ptr<FakeExchange> exchange = std::make_shared<FakeExchange>();
};

TEST_F(OpenConnectionTest, WithoutEndpointEveryServiceUsesTheConnectionsUrlAndTheGivenIdentity) {
  auto connection = open("alice", repository(1), 2);
  ASSERT_TRUE(connection);
  settle(connection);
  EXPECT_EQ(connection->identity, "alice");
  EXPECT_EQ(connection->auth_url, "");
  EXPECT_EQ(exchange->exchanges.load(), 0);
  EXPECT_THAT(connector->calls(),
              UnorderedElementsAre("environment fake://server.test", "storage fake://server.test 0",
                                   "storage fake://server.test 1", "revision fake://server.test 1",
                                   "lock fake://server.test 1", "repository fake://server.test"));
  EXPECT_EQ(display_of(connection->storage_ready->outcome()), "<connected>");
  auto pool = current_storage_pool(*connection);
  ASSERT_TRUE(pool) << failure_text(pool);
  EXPECT_EQ((*pool)->clients.size(), 2u);
  EXPECT_TRUE(connection->revision_clients.contains(repository(1)));
  EXPECT_TRUE(connection->lock_clients.contains(repository(1)));
  auto repository_client = run(require_connected(connection));
  EXPECT_TRUE(repository_client) << failure_text(repository_client);
}

TEST_F(OpenConnectionTest, TheEnvironmentsServiceUrlsAreUsedWhereItNamesThem) {
  connector->environment.has_endpoint = true;
  connector->environment.storage_url = "fake://storage.test";
  connector->environment.lock_url = "fake://lock.test";
  auto connection = open("");
  settle(connection);
  EXPECT_THAT(connector->calls(),
              UnorderedElementsAre("environment fake://server.test", "storage fake://storage.test 0",
                                   "revision fake://server.test 1", "lock fake://lock.test 1",
                                   "repository fake://server.test"));
}

TEST_F(OpenConnectionTest, TheStorageCountIsLimitedToOneToTen) {
  for (auto [asked, made] : {std::pair<uint32_t, size_t>{0, 1}, {25, 10}, {3, 3}}) {
    SCOPED_TRACE(asked);
    auto local = std::make_shared<FakeConnector>();
    register_service_connector("fake", local);
    auto connection = open("", repository(1), asked, fmt::format("fake://count{}.test", asked));
    settle(connection);
    EXPECT_EQ(local->count("storage"), made);
    EXPECT_EQ((*current_storage_pool(*connection))->clients.size(), made);
  }
}

TEST_F(OpenConnectionTest, OneConnectionServesEveryRepositoryAndCountOfItsUrlAndIdentity) {
  auto first = open("alice", repository(1), 1);
  auto second = open("alice", repository(2), 7);
  auto anyone = open("", repository(3), 1);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, anyone);
  auto bob = open("bob");
  EXPECT_NE(bob, first);
  EXPECT_EQ(connector->count("environment"), 2u);
  settle(first);
  EXPECT_EQ((*current_storage_pool(*first))->clients.size(), 1u);
}

TEST_F(OpenConnectionTest, AUrlWithoutSchemeIsAVesksUrl) {
  auto builtin = find_service_connector("vesks");
  ASSERT_TRUE(builtin);
  register_service_connector("vesks", connector);
  auto written_short = open("alice", repository(1), 1, "server.test:5000");
  auto written_long = open("alice", repository(1), 1, "vesks://server.test:5000");
  EXPECT_EQ(written_short, written_long);
  EXPECT_EQ(written_short->remote_url, "vesks://server.test:5000");
  register_service_connector("vesks", *builtin);
}

TEST_F(OpenConnectionTest, AllZeroRepositoryNeedsNoExchangeAndMakesPerRepositoryClientsOnDemand) {
  use_authentication();
  store_identity("alice");
  auto connection = open("alice", base::Id16{});
  settle(connection);
  EXPECT_EQ(exchange->exchanges.load(), 0);
  EXPECT_EQ(connector->count("revision"), 0u);
  EXPECT_EQ(connector->count("lock"), 0u);
  EXPECT_EQ(display_of(connection->revision_ready->outcome()), "<connected>");
  EXPECT_EQ(display_of(connection->lock_ready->outcome()), "<connected>");

  auto revision = run(get_or_create_service_client<grpc::RevisionClient>(connection, repository(4)));
  ASSERT_TRUE(revision) << failure_text(revision);
  auto again = run(get_or_create_service_client<grpc::RevisionClient>(connection, repository(4)));
  EXPECT_EQ(*again, *revision);
  auto lock = run(get_or_create_service_client<grpc::LockClient>(connection, repository(5)));
  ASSERT_TRUE(lock) << failure_text(lock);
  EXPECT_THAT(connector->calls(), ::testing::IsSupersetOf({"revision fake://server.test 4", "lock fake://server.test 5"}));
  EXPECT_EQ(connector->count("revision"), 1u);
}

TEST_F(OpenConnectionTest, AFailedExchangeFailsEveryGroupAndConnectsNothing) {
  use_authentication();
  store_identity("alice");
  exchange->exchange_result = std::unexpected(error_set::new_traced<storage::TransportError>(error_set::NotAuthorized{}));
  LogCapture log;
  auto connection = open("alice");
  settle(connection);
  EXPECT_EQ(exchange->exchanges.load(), 1);
  for (const auto& readiness : {connection->storage_ready, connection->revision_ready, connection->lock_ready,
                                connection->repository_ready}) {
    auto outcome = readiness->outcome();
    ASSERT_TRUE(outcome && !*outcome);
    EXPECT_EQ(outcome->error().inner.kind(), error_set::ErrorKind::NotAuthorized);
    EXPECT_EQ(outcome->error().trace.newest_with_context()->context.view(), "authorization failure");
  }
  EXPECT_THAT(connector->calls(), ElementsAre("environment fake://server.test"));
  EXPECT_TRUE(log.contains("Auth exchange failed: Not authorized to access repository"));
}

TEST_F(OpenConnectionTest, AGivenIdentityNeedsAStoredToken) {
  use_authentication();
  store_identity("alice");
  auto failure = open_fails("bob");
  EXPECT_EQ(failure.inner.kind(), error_set::ErrorKind::Internal);
  EXPECT_EQ(failure.trace.newest_with_context()->context.view(), "loading user token");
  EXPECT_EQ(open("alice")->identity, "alice");
}

TEST_F(OpenConnectionTest, WithoutIdentityTheAuthorizedOneIsChosen) {
  use_authentication();
  store_identity("alice");
  store_identity("bob");
  exchange->chosen = "bob";
  auto connection = open("");
  EXPECT_EQ(connection->identity, "bob");
  EXPECT_EQ(find_cached_connection(kUrl, "bob"), connection);
}

TEST_F(OpenConnectionTest, WithoutAuthorizedIdentityTheStoredOnesDecideTheKind) {
  use_authentication();
  EXPECT_EQ(open_fails("").inner.kind(), error_set::ErrorKind::NotAuthenticated);
  store_identity("alice");
  EXPECT_EQ(open_fails("").inner.kind(), error_set::ErrorKind::NotAuthorized);
  EXPECT_EQ(find_cached_connection(kUrl, ""), nullptr);
}

TEST_F(OpenConnectionTest, EnvironmentFailuresEndTheCreation) {
  connector->environment_connect_error = internal_error("refused");
  auto refused = open_fails("");
  EXPECT_EQ(display(refused), "connect: fake://server.test: refused");
  connector->environment_connect_error.reset();
  connector->environment_query_error = internal_error("bad answer");
  EXPECT_EQ(display(open_fails("")), "failed to get environment config: bad answer");
  EXPECT_EQ(find_cached_connection(kUrl, ""), nullptr);
}

TEST_F(OpenConnectionTest, OneFailedStorageConnectFailsTheGroupAndTheNextOpenStartsAfresh) {
  connector->storage_error = [](size_t index) -> std::optional<Traced> {
    if (index == 1) return internal_error("storage 1 refused");
    return std::nullopt;
  };
  auto connection = open("alice", repository(1), 3);
  settle(connection);
  EXPECT_EQ(display_of(connection->storage_ready->outcome()), "storage 1 refused");
  EXPECT_FALSE(current_storage_pool(*connection));

  auto session = run(start_session(connection, "call", repository(1)));
  ASSERT_FALSE(session);
  EXPECT_EQ(display(session.error()), "storage 1 refused");
  EXPECT_TRUE(connection->failed());
  auto fresh = open("alice", repository(1), 3);
  EXPECT_NE(fresh, connection);
  auto again = run(start_session(connection, "call", repository(1)));
  EXPECT_EQ(display(again.error()), "storage 1 refused");
}

TEST_F(OpenConnectionTest, AFailedGroupMarksTheConnectionFailedOnce) {
  connector->repository_error = internal_error("repository refused");
  connector->revision_error = internal_error("revision refused");
  auto connection = open("alice");
  settle(connection);
  LogCapture log;
  auto repository_client = run(require_connected(connection));
  EXPECT_EQ(display(repository_client.error()), "repository refused");
  auto revision = run(get_or_create_service_client<grpc::RevisionClient>(connection, repository(1)));
  EXPECT_EQ(display(revision.error()), "revision refused");
  EXPECT_TRUE(connection->failed());
  size_t warnings = 0;
  for (const auto& record : log.take()) warnings += record.message == "Connection to fake://server.test failed";
  EXPECT_EQ(warnings, 1u);
  EXPECT_EQ(find_cached_connection(kUrl, "alice"), nullptr);
}

TEST_F(OpenConnectionTest, TheUserInfoOfTheUrlNeverReachesALogOrAnErrorContext) {
  const std::string with_secret = "fake://ann:secret@server.test";
  LogCapture log;
  connector->environment_connect_error = internal_error("refused");
  auto refused = run(open_connection(with_secret, "alice", repository(1), 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(display(refused.error()), "connect: fake://server.test: refused");
  connector->environment_connect_error.reset();
  connector->repository_error = internal_error("repository refused");
  auto connection = open("alice", repository(1), 1, with_secret);
  settle(connection);
  EXPECT_FALSE(run(require_connected(connection)));
  bool failure_logged = false;
  for (const auto& record : log.take()) {
    EXPECT_EQ(record.message.find("secret"), std::string::npos) << record.message;
    failure_logged = failure_logged || record.message == "Connection to fake://server.test failed";
  }
  EXPECT_TRUE(failure_logged);
}

TEST_F(OpenConnectionTest, AdministrationDoesNotWaitForTheSetUp) {
  connector->hold = std::make_shared<base::Semaphore>(0);
  auto connection = open("alice");
  auto admin = run(get_or_create_service_client<grpc::AdminClient>(connection, repository(9)));
  ASSERT_TRUE(admin) << failure_text(admin);
  EXPECT_EQ(connection->repository_ready->outcome(), std::nullopt);
  EXPECT_THAT(connector->calls(), ::testing::Contains("admin fake://server.test 9"));
  connector->hold->add_permits(100);
  settle(connection);
}

TEST_F(OpenConnectionTest, ClosingCancelsWhatIsPendingAndOnlyOnce) {
  connector->hold = std::make_shared<base::Semaphore>(0);
  auto connection = open("alice");
  run(connection->close());
  EXPECT_TRUE(connection->failed());
  for (const auto& readiness : {connection->storage_ready, connection->revision_ready, connection->lock_ready,
                                connection->repository_ready}) {
    EXPECT_EQ(display_of(readiness->outcome()), "connection cancelled");
  }
  run(connection->close());
  connector->hold->add_permits(100);
}

TEST_F(OpenConnectionTest, ClosingWaitsUntilNoSetUpTaskHoldsTheConnection) {
  connector->hold = std::make_shared<base::Semaphore>(0);
  // Aborted tasks end a moment after their abort; several rounds make an early return show.
  for (int round = 0; round < 10; ++round) {
    auto connection = open("alice", repository(1), 4);
    run(drain_connection_cache());
    EXPECT_EQ(connection.use_count(), 1) << "round " << round;
  }
  connector->hold->add_permits(100);
}

TEST_F(OpenConnectionTest, ClosingAReadyConnectionKeepsItsOutcomes) {
  auto connection = open("alice");
  settle(connection);
  run(connection->close());
  EXPECT_EQ(display_of(connection->repository_ready->outcome()), "<connected>");
}

TEST_F(OpenConnectionTest, DrainingClosesTheStorageClients) {
  auto connection = open("alice", repository(1), 2);
  settle(connection);
  run(drain_connection_cache());
  for (const auto& storage : connector->storages()) EXPECT_TRUE(storage->closed.load());
  EXPECT_EQ(find_cached_connection(kUrl, "alice"), nullptr);
}

TEST_F(OpenConnectionTest, AFailedEntryLeavesOnlyOnAnExactLookup) {
  auto alice = open("alice");
  alice->set_failed();
  EXPECT_EQ(find_cached_connection(kUrl, ""), nullptr);
  auto bob = open("bob");
  EXPECT_EQ(find_cached_connection(kUrl, ""), bob);
  EXPECT_EQ(find_cached_connection(kUrl, "alice"), nullptr);
  auto fresh = open("alice");
  EXPECT_NE(fresh, alice);
}

TEST_F(OpenConnectionTest, AnotherRepositoryOnTheSameServerSharesTheConnection) {
  auto connection = open("alice");
  auto other = run(open_connection_for_repository(*connection, repository(2)));
  ASSERT_TRUE(other) << failure_text(other);
  EXPECT_EQ(*other, connection);
}

}  // namespace
}  // namespace vesk::transport

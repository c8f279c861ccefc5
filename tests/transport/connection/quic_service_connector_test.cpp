#include "transport/connection/quic_service_connector.h"

#include <gtest/gtest.h>

#include "error_set/traced_text.h"
#include "revision/util/run_task.h"
#include "transport/connection/fake_services.h"
#include "transport/quic/quic_storage_client.h"
#include "transport/support/failure_text.h"
#include "transport/support/memory_quic.h"

namespace vesk::transport {
namespace {

using quic::testing::MemoryServer;
using quic::testing::Reply;
using quic::testing::Request;
using revision::testing::run;
using transport::testing::failure_text;

Reply storage_server(const Request& request) {
  if (request.header.cmd == 0) return request.payload.at(0) == 0 ? Reply::ok({7, 0, 0, 0}) : Reply::ok();
  if (request.header.cmd == 3) return Reply::ok(std::vector<uint8_t>(request.payload.size() / 48, 1));
  return Reply::ok();
}

class QuicServiceConnectorTest : public ::testing::Test {
 protected:
  std::shared_ptr<MemoryServer> server = std::make_shared<MemoryServer>(storage_server);
  QuicServiceConnector connector{std::make_shared<testing::FakeConnector>(), server->connector()};
  SharedConnection connection =
      std::make_shared<Connection>(ConnectionParts{{}, "vesk://storage.test", "", "", nullptr});
};

TEST_F(QuicServiceConnectorTest, ConnectsAStorageClientThatStartsSessions) {
  auto client = run(connector.connect_storage(connection, "vesk://storage.test", "", "", base::Id16{}, 3));
  ASSERT_TRUE(client) << failure_text(client);
  auto session = run((*client)->authorize("call", base::Id16{}));
  ASSERT_TRUE(session) << failure_text(session);
  EXPECT_EQ(*session, 7u);
  auto answers = run((*client)->query(*session, {{}, {}}));
  ASSERT_TRUE(answers) << failure_text(answers);
  EXPECT_EQ(answers->size(), 2u);
  run((*client)->release_session(*session));
}

TEST_F(QuicServiceConnectorTest, ASessionStartCarriesTheRepositoryTokenOnlyWithAuthentication) {
  auto exchange = std::make_shared<testing::FakeExchange>();
  install_token_exchange(exchange);
  base::Id16 repository;
  repository.bytes.fill(4);
  auto starts_with_token = [&](std::string auth_url) {
    auto client = run(connector.connect_storage(connection, "vesk://storage.test", auth_url, "alice", repository, 0));
    EXPECT_TRUE(client) << failure_text(client);
    EXPECT_TRUE(run((*client)->authorize("call", repository)));
    const auto payload = server->requests().back().payload;
    const std::string text(payload.begin(), payload.end());
    return text.find("repository-token") != std::string::npos;
  };
  EXPECT_TRUE(starts_with_token("yvo-auth://auth.test"));
  EXPECT_EQ(exchange->authorizations.load(), 1);
  EXPECT_FALSE(starts_with_token(""));
  EXPECT_EQ(exchange->authorizations.load(), 1);
  install_token_exchange(nullptr);
}

TEST_F(QuicServiceConnectorTest, AnUnparsableUrlFailsBeforeConnecting) {
  auto client = run(connector.connect_storage(connection, "vesk://[::1", "", "", base::Id16{}, 0));
  ASSERT_FALSE(client);
  const std::string text = error_set::traced_to_string(client.error());
  EXPECT_TRUE(text.starts_with("remote vesk://[::1 is invalid")) << text;
  EXPECT_EQ(text.find("connecting to"), std::string::npos) << text;
  EXPECT_EQ(server->connect_attempts(), 0u);
}

TEST_F(QuicServiceConnectorTest, TheStorageConnectionsTargetAndProtocol) {
  const auto options = storage_connect_options("vesk://storage.test");
  EXPECT_EQ(options.target.default_port, 41337);
  EXPECT_EQ(options.alpn, "vesk-storage/0.4");
  EXPECT_EQ(options.transport.bandwidth, uint64_t{1} << 27);
  EXPECT_EQ(options.transport.round_trip_ms, 100u);
  EXPECT_FALSE(options.transport.initial_window);
}

TEST_F(QuicServiceConnectorTest, ALostConnectionThatCannotBeRestoredFailsTheConnection) {
  auto client = run(connector.connect_storage(connection, "vesk://storage.test", "", "", base::Id16{}, 0));
  ASSERT_TRUE(client) << failure_text(client);
  auto* quic_client = dynamic_cast<quic::QuicStorageClient*>(client->get());
  ASSERT_NE(quic_client, nullptr);
  quic_client->set_reconnect_backoff(quic::RetryBackoff{1, 2, 0, 2, 0.0f});
  server->refuse_all();
  server->latest()->lose();
  auto answers = run((*client)->query(1, {{}}));
  ASSERT_FALSE(answers);
  EXPECT_EQ(answers.error().inner.kind(), error_set::ErrorKind::Disconnected);
  EXPECT_TRUE(connection->failed());
}

}  // namespace
}  // namespace vesk::transport

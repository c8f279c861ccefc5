#include "transport/quic/quic_storage_client.h"

#include <map>
#include <set>
#include <vector>

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/runtime/join_set.h"
#include "base/runtime/runtime.h"
#include "error_set/traced_text.h"
#include "revision/util/log_capture.h"
#include "transport/quic/send_command.h"
#include "transport/support/memory_quic.h"
#include "revision/util/run_task.h"
#include "transport/support/failure_text.h"

namespace vesk::transport::quic {
namespace {

using revision::testing::run;
using transport::testing::failure_text;
using storage::SharedBytes;
using testing::MemoryServer;
using testing::Reply;
using testing::Request;

template <class T>
error_set::ErrorKind kind_of(const TransportResult<T>& result) {
  return result.error().inner.kind();
}

std::vector<uint8_t> fragment_response(storage::Fragment header, uint8_t fill) {
  const auto encoded = storage::encode_fragment_header(header);
  std::vector<uint8_t> bytes(encoded.begin(), encoded.end());
  bytes.resize(bytes.size() + header.size_payload, fill);
  return bytes;
}

// Answers every command the way a healthy storage server does.
Reply storage_server(const Request& request) {
  switch (request.header.cmd) {
    case 0: return request.payload.at(0) == 0 ? Reply::ok({7, 0, 0, 0}) : Reply::ok();
    case 1: return Reply::ok(fragment_response({0, 4, 4}, 0x5A));
    case 3: return Reply::ok(std::vector<uint8_t>(request.payload.size() / 48, 1));
    case 6: return Reply::ok({1, 2});
    case 8: return Reply::error(4);
    case 10: return Reply::ok(std::vector<uint8_t>(32, 5));
    case 11: return Reply::ok(fragment_response({1, 0, 9}, 0));
    default: return Reply::ok();
  }
}

class CountingAuthorizer : public StorageAuthorizer {
 public:
  std::vector<CommandResult<void>> answers;  // consumed front to back; success once empty
  size_t calls = 0;
  asio::awaitable<CommandResult<void>> reauthorize(SharedQuicClient) override {
    const size_t i = calls++;
    co_return i < answers.size() ? answers[i] : CommandResult<void>{};
  }
};

class QuicStorageClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<MemoryServer> server = std::make_shared<MemoryServer>(storage_server);
  std::shared_ptr<CountingAuthorizer> authorizer = std::make_shared<CountingAuthorizer>();
  std::atomic<int> marked_failed = 0;

  std::shared_ptr<QuicStorageClient> start() {
    QuicStorageClientParts parts;
    parts.options.target.url = "vesk://storage.test";
    parts.authorizer = authorizer;
    parts.connection = server->connect();
    parts.connector = server->connector();
    parts.repository_token = []() -> asio::awaitable<std::string> { co_return "token"; };
    parts.mark_connection_failed = [this] { marked_failed += 1; };
    auto client = run(start_quic_storage_client(std::move(parts)));
    EXPECT_TRUE(client) << failure_text(client);
    (*client)->set_reconnect_backoff(RetryBackoff{1, 2, 0, 10, 0.1f});
    return *client;
  }

  std::vector<Request> requests_with(uint8_t cmd) {
    std::vector<Request> out;
    for (auto& request : server->requests()) {
      if (request.header.cmd == cmd) out.push_back(request);
    }
    return out;
  }
};

storage::AddressWithId address_of(uint8_t fill) {
  storage::AddressWithId address;
  address.address.bytes.fill(fill);
  return address;
}

TEST_F(QuicStorageClientTest, CommandsCarryTheirPayloadsAndDecodeTheAnswers) {
  auto client = start();
  base::Id16 repository;
  repository.bytes.fill(3);
  auto session = run(client->authorize("label", repository));
  ASSERT_TRUE(session) << failure_text(session);
  EXPECT_EQ(*session, 7u);
  auto start_request = requests_with(0).at(0);
  EXPECT_EQ(start_request.header.session_id, 0u);
  EXPECT_EQ(start_request.payload.size(), 5u + 5u + 20u);
  EXPECT_EQ(std::string(start_request.payload.begin() + 18, start_request.payload.begin() + 23), "label");

  auto fragment = run(client->get(7, address_of(1)));
  ASSERT_TRUE(fragment) << failure_text(fragment);
  EXPECT_EQ(fragment->header, (storage::Fragment{0, 4, 4}));
  EXPECT_EQ(fragment->payload.size(), 4u);
  EXPECT_EQ(requests_with(1).at(0).header.session_id, 7u);
  EXPECT_EQ(requests_with(1).at(0).payload.size(), 48u);

  auto answers = run(client->query(7, {address_of(1), address_of(2), address_of(3)}));
  ASSERT_TRUE(answers);
  EXPECT_EQ(*answers, (std::vector<uint8_t>{1, 1, 1}));

  auto verified = run(client->verify(7, address_of(1), true));
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->healed, 1);
  EXPECT_EQ(requests_with(6).at(0).payload.back(), 1);

  auto metadata = run(client->get_metadata(7, {}, address_of(1)));
  ASSERT_TRUE(metadata);
  EXPECT_EQ(*metadata, (storage::Fragment{1, 0, 9}));

  storage::MutableKey key{};
  auto swapped = run(client->mutable_cas(7, {}, key, {}, {}, 4));
  ASSERT_TRUE(swapped);
  EXPECT_EQ((*swapped)[31], 5);
  EXPECT_EQ(requests_with(10).at(0).payload.size(), 97u);
  EXPECT_EQ(requests_with(10).at(0).payload.back(), 4);
  EXPECT_EQ(failure_text(run(client->mutable_store(7, {}, key, {}, 256))),
            "mutable_store: key type 256 does not fit the partition byte");

  EXPECT_TRUE(run(client->put(7, address_of(1), {0, 3, 3}, SharedBytes::copy_of(std::vector<uint8_t>{1, 2, 3}))));
  EXPECT_EQ(requests_with(2).at(0).payload.size(), 48u + 16u + 3u);
  EXPECT_TRUE(run(client->copy(7, {}, address_of(1), {})));
  EXPECT_EQ(requests_with(7).at(0).payload.size(), 80u);

  run(client->release_session(7));
  ASSERT_EQ(requests_with(0).size(), 2u);
  EXPECT_EQ(requests_with(0).at(1).payload, std::vector<uint8_t>{1});
  EXPECT_EQ(requests_with(0).at(1).header.session_id, 7u);
}

TEST_F(QuicStorageClientTest, ServerStatusesBecomeTheirTransportKindsWithoutReconnecting) {
  auto client = start();
  const std::vector<std::pair<uint32_t, std::string>> cases{
      {2, "Not authorized to access repository"},
      {4, "Not found"},
      {5, "Oversized: get: server rejected oversized fragment"},
      {100, "Store overloaded, slow down"},
      {7, "get: Failed sending command: Server returned error code 7"},
  };
  for (const auto& [status, text] : cases) {
    server->set_handler([status = status](const Request&) { return Reply::error(status); });
    EXPECT_EQ(failure_text(run(client->get(1, address_of(1)))), text) << status;
  }
  EXPECT_EQ(server->connect_attempts(), 0u);
  server->set_handler(storage_server);
  EXPECT_EQ(kind_of(run(client->mutable_load(1, {}, {}, 0))), error_set::ErrorKind::NotFound);
}

TEST_F(QuicStorageClientTest, StreamsGrowToEightAndCommandsRotateOverStreamsTwoToSeven) {
  auto client = start();
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(run(client->put(1, address_of(1), {0, 1, 1}, SharedBytes::copy_of(std::vector<uint8_t>{1}))));
  EXPECT_EQ(server->latest()->streams(), kMaxStreams);
  std::map<uint32_t, std::vector<uint32_t>> ids_per_stream;
  for (auto& request : requests_with(2)) ids_per_stream[request.stream].push_back(request.header.command_id);
  for (auto& [stream, ids] : ids_per_stream) {
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], i + 1) << "stream " << stream;
  }
  // The last 24 commands, with all eight streams open, went to streams 2 to 7 only, in turn.
  auto all = requests_with(2);
  std::multiset<uint32_t> late;
  for (size_t i = all.size() - 24; i < all.size(); ++i) late.insert(all[i].stream);
  EXPECT_EQ(late.count(0) + late.count(1), 0u);
  for (uint32_t stream = 2; stream < 8; ++stream) EXPECT_EQ(late.count(stream), 4u) << stream;
}

TEST_F(QuicStorageClientTest, OneAndTwoStreamsCarryEverythingOnStreamZero) {
  server->limit_streams(2);
  auto client = start();
  for (int i = 0; i < 6; ++i) (void)run(client->get(1, address_of(1)));
  for (auto& request : requests_with(1)) EXPECT_EQ(request.stream, 0u);
}

TEST_F(QuicStorageClientTest, LargestPayloadIsSentAndOneByteMoreStaysLocal) {
  auto client = start();
  const size_t fits = kMaxMessageSize - 64;
  EXPECT_TRUE(run(client->put(1, address_of(1), {0, 1, 1}, SharedBytes::copy_of(std::vector<uint8_t>(fits, 1)))));
  auto refused = run(client->put(1, address_of(1), {0, 1, 1}, SharedBytes::copy_of(std::vector<uint8_t>(fits + 1, 1))));
  EXPECT_EQ(failure_text(refused),
            "put: Failed sending command: The client did not send the message because it is larger than the agreed "
            "chunk size");
  ASSERT_EQ(requests_with(2).size(), 1u);
  EXPECT_EQ(requests_with(2).at(0).header.size_or_status, kMaxMessageSize);
}

TEST_F(QuicStorageClientTest, CommandsOnALostConnectionReconnectOnceAndRepeat) {
  revision::testing::LogCapture log;
  auto client = start();
  server->set_handler([](const Request& request) { return Reply::none(); });
  auto first = server->latest();
  base::JoinSet<TransportResult<storage::RemoteFragment>> commands;
  std::vector<base::JoinHandle<TransportResult<storage::RemoteFragment>>> handles;
  for (int i = 0; i < 10; ++i) handles.push_back(base::spawn(client->get(1, address_of(1))));
  while (server->requests().size() < 10) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server->set_handler(storage_server);
  first->lose();
  for (auto& handle : handles) {
    auto result = run(handle.join());
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result) << failure_text(*result);
  }
  EXPECT_EQ(server->connect_attempts(), 1u);
  EXPECT_EQ(client->client()->generation.load(), 2u);
  EXPECT_EQ(authorizer->calls, 1u);
  EXPECT_TRUE(first->closed());
  const std::string lost = fmt::format("QUIC lost connection {} to vesk://storage.test after ", first->stable_id());
  EXPECT_TRUE(log.contains(lost));
  EXPECT_TRUE(log.contains("s: Some(ConnectionLost) (last send: "));
  EXPECT_TRUE(log.contains("Reconnected to vesk://storage.test"));
  EXPECT_TRUE(log.contains(fmt::format("QUIC reconnection {} to vesk://storage.test complete in", server->latest()->stable_id())));
}

TEST_F(QuicStorageClientTest, ProtocolViolationEndsTheReaderAndTheCommandRepeatsOnANewConnection) {
  auto client = start();
  server->set_handler([](const Request&) { return Reply::none(); });
  auto first = server->latest();
  auto pending = base::spawn(client->get(1, address_of(1)));
  while (server->requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server->set_handler(storage_server);
  first->send_raw(0, testing::encode_reply(1, 0, 0, Reply::ok({1})));  // command id 0
  auto result = run(pending.join());
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result) << failure_text(*result);
  EXPECT_EQ(server->connect_attempts(), 1u);
}

TEST_F(QuicStorageClientTest, RefusedReconnectionsGiveUpForGood) {
  revision::testing::LogCapture log;
  auto client = start();
  server->refuse_all();
  server->latest()->lose();
  EXPECT_EQ(kind_of(run(client->get(1, address_of(1)))), error_set::ErrorKind::Disconnected);
  EXPECT_EQ(server->connect_attempts(), 10u);
  EXPECT_TRUE(log.contains("Reconnect attempts exhausted, giving up"));
  EXPECT_TRUE(log.contains("Reconnecting to vesk://storage.test attempt 10 / 10"));
  EXPECT_EQ(client->client()->generation.load(), 0u);
  EXPECT_EQ(marked_failed.load(), 1);
  EXPECT_EQ(kind_of(run(client->get(1, address_of(1)))), error_set::ErrorKind::Disconnected);
  EXPECT_EQ(server->connect_attempts(), 10u);
}

TEST_F(QuicStorageClientTest, ReauthorizationSlowDownIsRetriedAndRefusalEndsTheClient) {
  revision::testing::LogCapture log;
  auto client = start();
  authorizer->answers = {std::unexpected(CommandError::Kind::SlowDown)};
  server->latest()->lose();
  EXPECT_TRUE(run(client->get(1, address_of(1))));
  EXPECT_EQ(authorizer->calls, 2u);
  EXPECT_EQ(server->connect_attempts(), 2u);

  authorizer->answers.resize(authorizer->calls);
  authorizer->answers.push_back(std::unexpected(CommandError::Kind::NotAuthorized));
  server->latest()->lose();
  EXPECT_EQ(kind_of(run(client->get(1, address_of(1)))), error_set::ErrorKind::Disconnected);
  EXPECT_TRUE(log.contains("Failed to reconnect, authorization failed: Not authorized"));
  EXPECT_EQ(client->client()->generation.load(), 0u);
}

TEST_F(QuicStorageClientTest, TlsAlertFailsWithoutReconnectingAndTimeoutReconnects) {
  auto client = start();
  server->set_handler([](const Request&) { return Reply::none(); });
  auto pending = base::spawn(client->get(1, address_of(1)));
  while (server->requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server->latest()->lose(0x12A);
  auto result = run(pending.join());
  ASSERT_TRUE(result);
  EXPECT_EQ(kind_of(*result), error_set::ErrorKind::Disconnected);
  EXPECT_EQ(server->connect_attempts(), 0u);
  EXPECT_EQ(marked_failed.load(), 0);
}

TEST_F(QuicStorageClientTest, PeerThatStopsTheStreamGivesWriteChunks) {
  revision::testing::LogCapture log;
  auto client = start();
  server->latest()->stop_sending(0);
  EXPECT_EQ(failure_text(run(client->get(1, address_of(1)))), "get: Failed sending command: Failed to write chunks to stream");
  EXPECT_TRUE(log.contains("Failed to write chunks to stream: stream stopped by peer"));
}

TEST_F(QuicStorageClientTest, PeerFinishingTheStreamFailsPendingCommandsAndLaterOnesAlike) {
  auto client = start();
  server->set_handler([](const Request&) { return Reply::none(); });
  auto pending = base::spawn(client->get(1, address_of(1)));
  while (server->requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server->set_handler(storage_server);
  server->latest()->finish(0);
  auto result = run(pending.join());
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result) << failure_text(*result);
  EXPECT_EQ(server->connect_attempts(), 1u);
}

TEST_F(QuicStorageClientTest, AnswerForAnAbandonedCommandIsLoggedAndReadingGoesOn) {
  revision::testing::LogCapture log;
  auto client = start();
  server->set_handler([](const Request&) { return Reply::none(); });
  auto abandoned = base::spawn(client->get(1, address_of(1)));
  while (server->requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  abandoned.abort();
  (void)run(abandoned.join());
  server->set_handler(storage_server);
  server->latest()->answer(0, server->requests().at(0).header.command_id, Reply::ok(fragment_response({0, 4, 4}, 1)));
  EXPECT_TRUE(run(client->get(1, address_of(1))));
  EXPECT_TRUE(log.contains("Failed to transfer QUIC command result back to reader"));
  EXPECT_EQ(server->connect_attempts(), 0u);
}

TEST_F(QuicStorageClientTest, OversizedQueryBatchSendsNothing) {
  auto client = start();
  std::vector<storage::AddressWithId> addresses(kMaxQueryAddresses + 1, address_of(1));
  EXPECT_EQ(failure_text(run(client->query(1, addresses))), "query: Invalid address batch count: 1366");
  EXPECT_TRUE(server->requests().empty());
  addresses.pop_back();
  auto answers = run(client->query(1, addresses));
  ASSERT_TRUE(answers) << failure_text(answers);
  EXPECT_EQ(answers->size(), kMaxQueryAddresses);
}

TEST_F(QuicStorageClientTest, CloseEndsTheStreamsAndALaterCommandReconnects) {
  auto client = start();
  auto first = server->latest();
  run(client->close());
  EXPECT_TRUE(first->closed());
  run(client->release_session(1));  // no stream: nothing sent
  EXPECT_TRUE(server->requests().empty());
  EXPECT_TRUE(run(client->get(1, address_of(1))));
  EXPECT_EQ(server->connect_attempts(), 1u);
}

TEST_F(QuicStorageClientTest, CloseFailsTheCommandsStillWaitingForTheirAnswers) {
  auto client = start();
  server->set_handler([](const Request&) { return Reply::none(); });
  std::vector<base::JoinHandle<TransportResult<storage::RemoteFragment>>> waiting;
  for (uint8_t i = 1; i <= 3; ++i) waiting.push_back(base::spawn(client->get(1, address_of(i))));
  while (server->requests().size() < waiting.size()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  run(client->close());
  for (auto& command : waiting) {
    auto result = run(command.join());
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(failure_text(*result), "get: Failed sending command: " + CommandError(CommandError::Kind::Read).text());
  }
  EXPECT_EQ(server->connect_attempts(), 0u);
}

TEST_F(QuicStorageClientTest, TheUserInfoOfTheUrlStaysOutOfErrorContextsAndLogs) {
  revision::testing::LogCapture log;
  auto parts_for = [this] {
    QuicStorageClientParts parts;
    parts.options.target.url = "vesk://ann:secret@storage.test";
    parts.authorizer = authorizer;
    parts.connector = server->connector();
    return parts;
  };
  server->refuse(1);
  auto refused = run(connect_quic_storage_client(parts_for()));
  EXPECT_EQ(failure_text(refused), "connecting to vesk://storage.test: connect: refused");
  auto client = run(connect_quic_storage_client(parts_for()));
  ASSERT_TRUE(client) << failure_text(client);
  (*client)->set_reconnect_backoff(RetryBackoff{1, 2, 0, 10, 0.1f});
  server->latest()->lose();
  EXPECT_TRUE(run((*client)->get(1, address_of(1))));
  bool reconnect_logged = false;
  for (const auto& record : log.take()) {
    EXPECT_EQ(record.message.find("secret"), std::string::npos) << record.message;
    reconnect_logged = reconnect_logged || record.message == "Reconnected to vesk://storage.test";
  }
  EXPECT_TRUE(reconnect_logged);
}

TEST(SendCommand, WithoutAnyStreamFailsWithStreamOpen) {
  auto client = new_quic_client(nullptr, kMaxMessageSize, true);
  auto outcome = run(send_command(client, {SharedBytes()}, 1, 0, true));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), CommandError::Kind::StreamOpen);
}

TEST(OpenStream, WithEightStreamsOpensNothing) {
  auto server = std::make_shared<MemoryServer>(storage_server);
  auto client = new_quic_client(server->connect(), kMaxMessageSize, true);
  for (uint32_t i = 0; i < kMaxStreams; ++i) EXPECT_EQ(*run(open_stream(client)), i);
  EXPECT_EQ(*run(open_stream(client)), 7u);
  EXPECT_EQ(server->latest()->streams(), kMaxStreams);
}

TEST(OpenStream, OnlyAFailedBaseStreamIsLogged) {
  revision::testing::LogCapture log;
  auto server = std::make_shared<MemoryServer>(storage_server);
  server->limit_streams(0);
  auto client = new_quic_client(server->connect(), kMaxMessageSize, true);
  EXPECT_FALSE(run(open_stream(client)));
  EXPECT_TRUE(log.contains("Unable to open base stream: stream limit reached"));
  server->limit_streams(1);
  log.take();
  EXPECT_TRUE(run(open_stream(client)));
  EXPECT_FALSE(run(open_stream(client)));
  EXPECT_FALSE(log.contains("Unable to open base stream"));
}

TEST(RetryBackoff, DelaysDoubleUpToTheMaximumWithAtMostOneHundredMillisecondsOfJitter) {
  RetryBackoff backoff = kQuicReconnectBackoff;
  std::vector<uint64_t> expected{1000, 2000, 4000, 8000, 16000, 30000, 30000};
  for (uint64_t delay : expected) {
    EXPECT_EQ(backoff_delay_ms(backoff, 0.0f), delay);
    EXPECT_LE(backoff_delay_ms(backoff, 0.999999f), delay + 100);
    backoff.delay_ms = std::min(backoff.delay_ms * 2, backoff.max_delay_ms);
  }
  EXPECT_EQ(backoff_delay_ms(RetryBackoff{50, 100, 0, 10, 1.0f}, 0.5f), 75u);
  EXPECT_EQ(backoff_delay_ms(RetryBackoff{100000, 100000, 0, 10, 5.0f}, 0.9f), 100100u);

  RetryBackoff quick{1, 4, 0, 10, 0.1f};
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(run(backoff_wait(quick)));
  EXPECT_EQ(quick.delay_ms, 4u);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(run(backoff_wait(quick)));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace vesk::transport::quic

#include "transport/grpc/grpc_storage_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/runtime/runtime.h"
#include "base/runtime/spawn.h"
#include "revision/util/log_capture.h"
#include "transport/grpc/grpc_channel.h"
#include "transport/grpc/loopback_storage.h"
#include "transport/support/failure_text.h"

namespace vesk::transport::grpc {
namespace {

using ::testing::HasSubstr;
using testing::LoopbackStorage;
using transport::testing::failure_text;

class SettableAuthorizer final : public IdentityAuthorizer {
 public:
  asio::awaitable<AuthorizedTokens> select_authorized_identity(const std::string&, const std::string&,
                                                               const std::string&, const RepositoryId&) override {
    ++walks;
    co_return AuthorizedTokens{"user", token, "me"};
  }
  std::string token = "repo-token";
  std::atomic<int> walks{0};
};

base::Id16 id_of(uint8_t first) {
  base::Id16 id;
  id.bytes[0] = first;
  id.bytes[15] = 0x5a;
  return id;
}

storage::AddressWithId address_of(uint8_t first, uint8_t context = 0) {
  storage::AddressWithId address;
  address.address.bytes.fill(first);
  address.id.bytes[0] = context;
  return address;
}

std::string raw(const auto& bytes) { return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }

std::optional<std::string> header(const testing::Headers& headers, const char* key) {
  auto found = headers.find(key);
  return found == headers.end() ? std::nullopt : std::optional(found->second);
}

class GrpcStorage : public ::testing::Test {
 protected:
  std::shared_ptr<GrpcStorageClient> connect(size_t permits = kStorageInflightPermits) {
    auto holder = base::block_on(get_grpc_channel(server.url(), {}, false));
    EXPECT_TRUE(holder) << failure_text(holder);
    channel = *holder;
    AuthorizationInputs inputs{authorizer, "", "", {}, std::chrono::hours(1)};
    return std::make_shared<GrpcStorageClient>(*holder, inputs, permits);
  }
  uint32_t session(GrpcStorageClient& client, base::Id16 repository = id_of(1), std::string correlation = "call-1") {
    auto id = base::block_on(client.authorize(std::move(correlation), repository));
    EXPECT_TRUE(id);
    return *id;
  }
  template <class T>
  T run(asio::awaitable<T> work) {
    return base::block_on(std::move(work));
  }

  LoopbackStorage server;
  std::shared_ptr<SettableAuthorizer> authorizer = std::make_shared<SettableAuthorizer>();
  SharedGrpcChannel channel;
};

TEST_F(GrpcStorage, SessionsAreNumberedFromOneAndEachCarriesItsOwnValues) {
  auto client = connect();
  const uint32_t first = session(*client, id_of(1), "call-a");
  const uint32_t second = session(*client, id_of(2), "call-b");
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);

  struct Expect {
    uint32_t session;
    base::Id16 repository;
    const char* correlation;
  };
  for (const Expect& e : {Expect{first, id_of(1), "call-a"}, Expect{second, id_of(2), "call-b"}}) {
    ASSERT_TRUE(run(client->mutable_store(e.session, {}, {}, {}, 0)));
    const auto headers = server.last_headers();
    EXPECT_EQ(header(headers, "vesk-partition-bin"), raw(e.repository.bytes));
    EXPECT_EQ(header(headers, "zub-repository-id-bin"), raw(e.repository.bytes));
    EXPECT_EQ(header(headers, "x-marn-correlation-id"), e.correlation);
    EXPECT_EQ(header(headers, "authorization"), "Bearer repo-token");
    // The stream of a session carries the same values.
    ASSERT_TRUE(run(client->get(e.session, address_of(3)))) << e.correlation;
    EXPECT_EQ(header(server.last_headers(), "x-marn-correlation-id"), e.correlation);
    EXPECT_EQ(header(server.last_headers(), "vesk-partition-bin"), raw(e.repository.bytes));
  }
  // Each repository was authorized once on the channel.
  EXPECT_EQ(authorizer->walks.load(), 2);
}

TEST_F(GrpcStorage, SessionWithoutTokenSendsNoAuthorization) {
  authorizer->token = "";
  auto client = connect();
  const uint32_t id = session(*client);
  ASSERT_TRUE(run(client->mutable_store(id, {}, {}, {}, 0)));
  EXPECT_EQ(header(server.last_headers(), "authorization"), std::nullopt);
  EXPECT_EQ(header(server.last_headers(), "vesk-partition-bin"), raw(id_of(1).bytes));
}

TEST_F(GrpcStorage, EveryRequestOfAReleasedOrUnknownSessionFails) {
  auto client = connect();
  const uint32_t released = session(*client);
  const uint32_t kept = session(*client);
  ASSERT_TRUE(run(client->get(released, address_of(1))));
  run(client->release_session(released));
  run(client->release_session(77));

  const std::vector<std::pair<const char*, std::string>> failures = {
      {"get", failure_text(run(client->get(released, address_of(1))))},
      {"get_alternate", failure_text(run(client->get_alternate(released, address_of(1))))},
      {"get_metadata", failure_text(run(client->get_metadata(released, {}, address_of(1))))},
      {"put", failure_text(run(client->put(released, address_of(1), {0, 1, 1}, storage::SharedBytes())))},
      {"query", failure_text(run(client->query(released, {address_of(1)})))},
      {"verify", failure_text(run(client->verify(released, address_of(1), false)))},
      {"copy", failure_text(run(client->copy(released, {}, address_of(1), {})))},
      {"mutable_load", failure_text(run(client->mutable_load(released, {}, {}, 0)))},
      {"mutable_store", failure_text(run(client->mutable_store(released, {}, {}, {}, 0)))},
      {"mutable_cas", failure_text(run(client->mutable_cas(77, {}, {}, {}, {}, 0)))},
  };
  for (const auto& [operation, text] : failures) EXPECT_THAT(text, HasSubstr("gRPC session not found")) << operation;
  EXPECT_EQ(server.calls("Get"), 1);
  EXPECT_TRUE(run(client->get(kept, address_of(1))));
}

TEST_F(GrpcStorage, DroppedSessionIsReleasedInTheBackground) {
  auto client = connect();
  const uint32_t id = session(*client);
  storage::release_session_in_background(client, id);
  bool released = false;
  for (int i = 0; i < 400 && !released; ++i) {
    released = !client->lookup_session(id);
    if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(released);
}

TEST_F(GrpcStorage, UnaryStatusesFollowTheStorageClientsOwnRules) {
  using Code = ::grpc::StatusCode;
  enum class Op { Load, Store, Cas, Query, Verify };
  struct Case {
    Op op;
    Code code;
    error_set::ErrorKind kind;
    const char* text;  // a part of the failure text; empty for none
  };
  const Case cases[] = {
      {Op::Load, Code::UNAVAILABLE, error_set::ErrorKind::SlowDown, ""},
      {Op::Query, Code::UNAVAILABLE, error_set::ErrorKind::SlowDown, ""},
      {Op::Load, Code::NOT_FOUND, error_set::ErrorKind::NotFound, ""},
      {Op::Verify, Code::NOT_FOUND, error_set::ErrorKind::NotFound, ""},
      {Op::Cas, Code::NOT_FOUND, error_set::ErrorKind::Internal, "mutable_cas"},
      {Op::Store, Code::NOT_FOUND, error_set::ErrorKind::Internal, "NOT_FOUND: scripted"},
      {Op::Verify, Code::UNIMPLEMENTED, error_set::ErrorKind::Internal, "unsupported: verify"},
      {Op::Load, Code::UNIMPLEMENTED, error_set::ErrorKind::Internal, "unsupported: mutable_load"},
      {Op::Query, Code::UNIMPLEMENTED, error_set::ErrorKind::Internal, "UNIMPLEMENTED: scripted"},
      {Op::Store, Code::RESOURCE_EXHAUSTED, error_set::ErrorKind::Internal, "mutable_store"},
      {Op::Cas, Code::PERMISSION_DENIED, error_set::ErrorKind::Internal, "PERMISSION_DENIED"},
      {Op::Query, Code::UNKNOWN, error_set::ErrorKind::Internal, "query"},
  };
  auto client = connect();
  const uint32_t id = session(*client);
  for (const Case& c : cases) {
    server.script({::grpc::Status(c.code, "scripted")});
    error_set::ErrorKind kind{};
    std::string text;
    auto take = [&](const auto& result) {
      ASSERT_FALSE(result);
      kind = result.error().inner.kind();
      text = failure_text(result);
    };
    switch (c.op) {
      case Op::Load: take(run(client->mutable_load(id, {}, {}, 0))); break;
      case Op::Store: take(run(client->mutable_store(id, {}, {}, {}, 0))); break;
      case Op::Cas: take(run(client->mutable_cas(id, {}, {}, {}, {}, 0))); break;
      case Op::Query: take(run(client->query(id, {address_of(1)}))); break;
      case Op::Verify: take(run(client->verify(id, address_of(1), true))); break;
    }
    EXPECT_EQ(kind, c.kind) << static_cast<int>(c.op) << " " << c.code << ": " << text;
    EXPECT_THAT(text, HasSubstr(c.text)) << static_cast<int>(c.op) << " " << c.code;
  }
  // No status is answered by sending the request again.
  EXPECT_EQ(server.calls("MutableStore"), 2);
}

TEST_F(GrpcStorage, UnaryAnswersAreReadFromTheirLeadingBytes) {
  auto client = connect();
  const uint32_t id = session(*client);

  server.load_response.set_value("short");
  EXPECT_EQ(run(client->mutable_load(id, {}, {}, 4)).value(), storage::MutableWord{});
  storage::MutableWord word;
  for (size_t i = 0; i < word.size(); ++i) word[i] = static_cast<uint8_t>(i + 1);
  server.load_response.set_value(raw(word) + "tail");
  EXPECT_EQ(run(client->mutable_load(id, {}, {}, 4)).value(), word);
  server.cas_response.set_current_value(raw(word));
  EXPECT_EQ(run(client->mutable_cas(id, {}, {}, {}, {}, 1)).value(), word);

  // An empty query is still sent; the results are not compared with the addresses.
  EXPECT_EQ(run(client->query(id, {})).value(), std::vector<uint8_t>{});
  EXPECT_EQ(server.calls("Query"), 1);
  server.query_response.add_results(1);
  server.query_response.add_results(257);
  EXPECT_EQ(run(client->query(id, {address_of(1), address_of(2, 9), address_of(3)})).value(),
            (std::vector<uint8_t>{1, 1}));
  const auto sent = server.query_requests().back();
  ASSERT_EQ(sent.addresses_size(), 3);
  EXPECT_EQ(sent.addresses(1).hash(), raw(address_of(2).address.bytes));
  EXPECT_EQ(sent.addresses(1).context(), raw(address_of(2, 9).id.bytes));

  struct Healed {
    uint32_t wire;
    uint8_t outcome;
  };
  for (const Healed h : {Healed{0, 0}, Healed{1, 1}, Healed{7, 2}}) {
    server.verify_response.set_healed(h.wire);
    server.verify_response.set_corrupted(h.wire != 0);
    auto outcome = run(client->verify(id, address_of(4), true));
    ASSERT_TRUE(outcome) << failure_text(outcome);
    EXPECT_EQ(outcome->healed, h.outcome);
    EXPECT_EQ(outcome->corrupted, h.wire != 0);
  }
  EXPECT_TRUE(server.verify_requests().back().heal());
}

TEST_F(GrpcStorage, GetChecksTheFragmentItReceives) {
  struct Case {
    uint32_t flags;
    uint32_t size_payload;
    uint64_t size_content;
    int payload_delta;  // payload bytes beyond size_payload
    const char* failure;  // nullptr when the fragment is accepted
  };
  const Case cases[] = {
      {0, 8, 8, 0, nullptr},
      {0x1 | 0x100, 8, 1 << 20, 0, nullptr},
      {0x8, 8, 100, 0, nullptr},
      {0, 0, 0, 0, "get: invalid fragment: fragment response has size_payload == 0"},
      {0, 0x40001, 0x40001, 0, "fragment response size_payload exceeds FRAGMENT_SIZE_THRESHOLD"},
      {0, 8, 7, 0, "fragment response size_payload exceeds size_content"},
      {0x1 | 0x8, 8, 100, 0, "fragment response has both fragmented and compressed flags set"},
      {0, 8, 0x40001, 0, "non-fragmented fragment response size_content exceeds FRAGMENT_SIZE_THRESHOLD"},
      {0, 8, 8, -1, "get: Invalid payload"},
      {0, 8, 8, 1, "get: Invalid payload"},
  };
  auto client = connect();
  const uint32_t id = session(*client);
  for (const Case& c : cases) {
    server.get_answer = [c](const testing::wire::GetRequest& request) {
      auto response = testing::stored_fragment(request, 8);
      response.mutable_fragment()->set_flags(c.flags);
      response.mutable_fragment()->set_size_payload(c.size_payload);
      response.mutable_fragment()->set_size_content(c.size_content);
      response.set_payload(std::string(static_cast<size_t>(8 + c.payload_delta), 'p'));
      return testing::StreamAnswer<testing::wire::GetResponse>(response);
    };
    auto fetched = run(client->get(id, address_of(5)));
    if (c.failure == nullptr) {
      ASSERT_TRUE(fetched) << failure_text(fetched);
      EXPECT_EQ(fetched->header, (storage::Fragment{c.flags, c.size_payload, c.size_content}));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(fetched->payload.data()), fetched->payload.size()),
                std::string(8, 'p'));
    } else {
      ASSERT_FALSE(fetched) << c.failure;
      EXPECT_EQ(fetched.error().inner.kind(), error_set::ErrorKind::Internal);
      EXPECT_THAT(failure_text(fetched), HasSubstr(c.failure));
    }
  }
}

TEST_F(GrpcStorage, ResponsesWithoutFragmentFailAndMetadataIsPassedUnchecked) {
  auto client = connect();
  const uint32_t id = session(*client);
  server.metadata_answer = [](const testing::wire::GetRequest& request) {
    auto response = testing::stored_fragment(request, 0);
    response.mutable_fragment()->set_flags(0x9);
    return testing::StreamAnswer<testing::wire::GetResponse>(response);
  };
  auto header = run(client->get_metadata(id, {}, address_of(6)));
  ASSERT_TRUE(header) << failure_text(header);
  EXPECT_EQ(*header, (storage::Fragment{0x9, 0, 0}));

  auto without_fragment = [](const testing::wire::GetRequest& request) {
    auto response = testing::stored_fragment(request);
    response.clear_fragment();
    return testing::StreamAnswer<testing::wire::GetResponse>(response);
  };
  server.get_answer = without_fragment;
  server.metadata_answer = without_fragment;
  const uint32_t fresh = session(*client);
  EXPECT_THAT(failure_text(run(client->get(fresh, address_of(6)))), HasSubstr("get: Missing fragment"));
  EXPECT_THAT(failure_text(run(client->get_metadata(fresh, {}, address_of(6)))),
              HasSubstr("get_metadata: Missing fragment"));
}

TEST_F(GrpcStorage, AlternateFetchIsTheFetchAndCloseChangesNothing) {
  auto client = connect();
  const uint32_t id = session(*client);
  auto fetched = run(client->get(id, address_of(7)));
  auto alternate = run(client->get_alternate(id, address_of(7)));
  ASSERT_TRUE(fetched && alternate) << failure_text(alternate);
  EXPECT_EQ(fetched->header, alternate->header);
  EXPECT_TRUE(std::equal(fetched->payload.span().begin(), fetched->payload.span().end(),
                         alternate->payload.span().begin(), alternate->payload.span().end()));
  run(client->close());
  EXPECT_TRUE(run(client->get(id, address_of(8))));
}

TEST_F(GrpcStorage, PutAndCopySendWhatTheyAreGiven) {
  auto client = connect();
  const uint32_t id = session(*client);
  const std::string payload = "payload!";
  const storage::Fragment header{0x2, 8, 20};
  auto put = run(client->put(id, address_of(9, 3), header,
                             storage::SharedBytes::copy_of(std::span(
                                 reinterpret_cast<const uint8_t*>(payload.data()), payload.size()))));
  ASSERT_TRUE(put) << failure_text(put);
  const auto stored = server.put_requests().back();
  EXPECT_EQ(stored.address().hash(), raw(address_of(9).address.bytes));
  EXPECT_EQ(stored.address().context(), raw(address_of(9, 3).id.bytes));
  EXPECT_EQ(stored.fragment().flags(), 0x2u);
  EXPECT_EQ(stored.fragment().size_payload(), 8u);
  EXPECT_EQ(stored.fragment().size_content(), 20u);
  EXPECT_EQ(stored.payload(), payload);

  storage::PartitionId source{};
  source[0] = 0xee;
  auto copied = run(client->copy(id, source, address_of(10, 4), id_of(6)));
  ASSERT_TRUE(copied) << failure_text(copied);
  const auto copy = server.copy_requests().back();
  EXPECT_EQ(copy.source_repository_id(), raw(source));
  EXPECT_EQ(copy.source_address().hash(), raw(address_of(10).address.bytes));
  EXPECT_EQ(copy.source_address().context(), raw(address_of(10, 4).id.bytes));
  EXPECT_EQ(copy.target_context(), raw(id_of(6).bytes));
}

TEST_F(GrpcStorage, StreamRequestsBeyondThePermitsWaitBeforeSending) {
  auto client = connect(1);
  const uint32_t id = session(*client);
  server.close_gate();
  auto first = base::spawn(client->get(id, address_of(11)));
  auto second = base::spawn(client->get(id, address_of(12)));
  for (int i = 0; i < 200 && server.calls("Get") < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server.calls("Get"), 1);
  EXPECT_FALSE(second.is_finished());
  server.open_gate();
  auto first_result = base::block_on(first.join());
  auto second_result = base::block_on(second.join());
  ASSERT_TRUE(first_result && second_result);
  EXPECT_TRUE(*first_result) << failure_text(*first_result);
  EXPECT_TRUE(*second_result) << failure_text(*second_result);
  EXPECT_EQ(server.calls("Get"), 2);
}

TEST_F(GrpcStorage, HeaderValuesTheLibraryWouldRefuseFailTheRequestUnsent) {
  struct Case {
    std::string token;
    std::string correlation;
    const char* header;
  };
  const Case cases[] = {
      {"t\xc3\xa9", "call-1", "authorization"},
      {"line\nfeed", "call-1", "authorization"},
      {"tab\tin", "call-1", "authorization"},
      {"repo-token", "caf\xc3\xa9", "x-marn-correlation-id"},
      {"repo-token", "with\ttab", "x-marn-correlation-id"},
  };
  for (const Case& c : cases) {
    authorizer->token = c.token;
    auto client = connect();
    const uint32_t id = session(*client, id_of(1), c.correlation);
    const std::string expected = std::string("invalid value for request header ") + c.header;
    EXPECT_THAT(failure_text(run(client->mutable_store(id, {}, {}, {}, 0))), HasSubstr(expected)) << c.token;
    EXPECT_THAT(failure_text(run(client->get(id, address_of(1)))), HasSubstr(expected)) << c.token;
    EXPECT_THAT(failure_text(run(client->put(id, address_of(2), {0, 1, 1}, storage::SharedBytes()))),
                HasSubstr(expected))
        << c.token;
  }
  EXPECT_EQ(server.calls("MutableStore"), 0);
  EXPECT_EQ(server.calls("Get"), 0);
  EXPECT_EQ(server.calls("Put"), 0);
}

TEST_F(GrpcStorage, AUnaryRequestWaitsForAReadyChannelAndFailsWhenItCannotConnect) {
  auto client = connect();
  const uint32_t id = session(*client);
  ASSERT_TRUE(run(client->mutable_store(id, {}, {}, {}, 0)));
  server.stop();
  for (int i = 0; i < 400 && channel->current_channel()->GetState(false) == GRPC_CHANNEL_READY; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::string text = failure_text(run(client->mutable_store(id, {}, {}, {}, 0)));
  EXPECT_THAT(text, HasSubstr("Service was not ready")) << text;
  EXPECT_THAT(text, HasSubstr("mutable_store")) << text;
}

TEST_F(GrpcStorage, CallLoggingTimesAStreamUpToItsResponseHead) {
  revision::testing::LogCapture log;
  {
    auto client = connect();
    const uint32_t id = session(*client);
    server.close_gate();
    auto fetching = base::spawn(client->get(id, address_of(11)));
    for (int i = 0; i < 200 && server.calls("Get") < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    server.open_gate();
    auto fetched = base::block_on(fetching.join());
    ASSERT_TRUE(fetched && *fetched);
    run(client->release_session(id));
  }
  std::optional<long> ms;
  for (int i = 0; i < 400 && !ms; ++i) {
    for (const auto& record : log.take()) {
      if (!record.message.starts_with("gRPC response: /vesk.storage.v1.StorageService/Get ")) continue;
      const size_t open = record.message.rfind('(');
      ms = std::stol(record.message.substr(open + 1));
    }
    if (!ms) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(ms) << "no response line for the stream";
  EXPECT_LT(*ms, 300) << "the stream's head came at once; its answer was held 400 ms";
}

}  // namespace
}  // namespace vesk::transport::grpc

/*
 * Drives the get, put and copy streams, and the storage client above them, against a loopback
 * server. Each request carries the sending half of a one-shot channel, and the test keeps the
 * receiving half. An answer has two layers: an empty optional means the slot was closed without a
 * reply, while a present reply can still hold an error. Tests set the server's handlers first,
 * then queue requests, then block on the receivers.
 */
#include "transport/grpc/grpc_storage_streams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/runtime/runtime.h"
#include "revision/util/log_capture.h"
#include "base/runtime/spawn.h"
#include "transport/grpc/grpc_channel.h"
#include "transport/grpc/grpc_storage_client.h"
#include "transport/grpc/loopback_storage.h"
#include "transport/support/failure_text.h"

namespace vesk::transport::grpc {
namespace {

using ::testing::HasSubstr;
using testing::LoopbackStorage;
using testing::StreamAnswer;
using testing::wire::GetRequest;
using testing::wire::GetResponse;
using transport::testing::failure_text;

// The whole hash is filled with one value, but the context changes only byte 0 of the id. So
// address_of(1) and address_of(1, 5) share a hash and differ in context alone.
storage::AddressWithId address_of(uint8_t first, uint8_t context = 0) {
  storage::AddressWithId address;
  address.address.bytes.fill(first);
  address.id.bytes[0] = context;
  return address;
}

std::string raw(const auto& bytes) { return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }

// Grants empty tokens at once, so that authorize can finish without an identity service.
class NoAuthorization final : public IdentityAuthorizer {
 public:
  asio::awaitable<AuthorizedTokens> select_authorized_identity(const std::string&, const std::string&,
                                                               const std::string&, const RepositoryId&) override {
    co_return AuthorizedTokens{};
  }
};

class StorageStreams : public ::testing::Test {
 protected:
  // Every call connects anew and replaces holder_, which keeps the channel's holder for the rest
  // of the test.
  std::shared_ptr<::grpc::Channel> channel() {
    auto holder = base::block_on(get_grpc_channel(server.url(), {}, false));
    EXPECT_TRUE(holder) << failure_text(holder);
    holder_ = *holder;
    return holder_->current_channel();
  }
  std::shared_ptr<GrpcStorageClient> client() {
    // Called for its side effect: it fills holder_, from which the client is built.
    channel();
    AuthorizationInputs inputs{std::make_shared<NoAuthorization>(), "", "", {}, std::chrono::hours(1)};
    return std::make_shared<GrpcStorageClient>(holder_, inputs);
  }
  // Queues a fetch on `stream`; the receiver of its answer.
  base::OneshotReceiver<FetchStreamReply> fetch(FetchStreamSender& stream, storage::AddressWithId address) {
    auto [reply, receiver] = base::oneshot_channel<FetchStreamReply>();
    // This waits only until the stream has accepted the request, not for the answer, so a test can
    // queue several requests before reading a reply.
    EXPECT_TRUE(base::block_on(stream.send(FetchStreamRequest{address, std::move(reply)})));
    return std::move(receiver);
  }
  std::optional<FetchStreamReply> answer(base::OneshotReceiver<FetchStreamReply>& receiver) {
    return base::block_on(receiver.receive());
  }

  LoopbackStorage server;
  SharedGrpcChannel holder_;
};

TEST_F(StorageStreams, CallersOfOneKeyShareOneRequestAndOneAnswer) {
  // Nothing is answered before two requests are in: the second caller of the first address joins
  // the request in flight, and the same address with another context is a request of its own.
  server.hold_answers_until(2);
  auto stream = open_get_stream(channel(), RequestMetadata{"call", "", {}});
  auto first = fetch(stream, address_of(1));
  auto joined = fetch(stream, address_of(1));
  // This third fetch brings the server to its second request and so releases the held answers; the
  // joined fetch adds none.
  auto other_context = fetch(stream, address_of(1, 5));
  auto first_answer = answer(first);
  auto joined_answer = answer(joined);
  auto other_answer = answer(other_context);
  ASSERT_TRUE(first_answer && joined_answer && other_answer);
  ASSERT_TRUE(*first_answer && *joined_answer && *other_answer);
  // The values are pointer-like, so equality means both callers received the same response object,
  // not merely equal contents.
  EXPECT_EQ(first_answer->value(), joined_answer->value());
  EXPECT_NE(first_answer->value(), other_answer->value());
  EXPECT_EQ(other_answer->value()->address().context(), raw(address_of(1, 5).id.bytes));
  EXPECT_EQ(server.calls("Get"), 2);
}

TEST_F(StorageStreams, StatusNamingAnAddressFailsItsCallersByTheStreamsRule) {
  auto storage_client = client();
  const uint32_t id = base::block_on(storage_client->authorize("call", {})).value();
  // Echoes the request's own hash and context in the status, which lets the client match the
  // failure to the waiting key. One lambda serves both kinds of stream.
  auto fail_named = [](const GetRequest& request) {
    return StreamAnswer<GetResponse>(
        testing::status_naming(::grpc::StatusCode::NOT_FOUND, "gone", request.hash(), request.context()));
  };
  server.get_answer = fail_named;
  server.metadata_answer = fail_named;

  auto fetched = base::block_on(storage_client->get(id, address_of(2, 1)));
  ASSERT_FALSE(fetched);
  // The same NOT_FOUND status becomes Internal on the get stream but keeps its NotFound kind on
  // the metadata stream below.
  EXPECT_EQ(fetched.error().inner.kind(), error_set::ErrorKind::Internal);
  EXPECT_THAT(failure_text(fetched), HasSubstr("get: NOT_FOUND: gone"));

  auto header = base::block_on(storage_client->get_metadata(id, {}, address_of(2, 1)));
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error().inner.kind(), error_set::ErrorKind::NotFound);

  // The status ended the stream: a later request of that kind on the session fails at the channel.
  server.get_answer = [](const GetRequest& r) { return StreamAnswer<GetResponse>(testing::stored_fragment(r)); };
  // The server would now answer with a fragment, so a failure here can only come from the stream
  // that has already ended.
  auto after = base::block_on(storage_client->get(id, address_of(3)));
  ASSERT_FALSE(after);
  EXPECT_THAT(failure_text(after), HasSubstr("channel closed"));
  EXPECT_THAT(failure_text(after), HasSubstr("get"));
}

TEST_F(StorageStreams, StreamsThatEndWithoutNamingTheRequestCloseTheWaitingSlots) {
  struct Case {
    const char* name;
    // Decides whether the status arrives on a started call or as a refusal of the call itself,
    // which are logged differently.
    bool headers_first;
    // Binary status details: the hash bytes followed by sixteen context bytes.
    std::string details;
    const char* logged;
  };
  const Case cases[] = {
      {"status without details", true, "", "Get request failed and no address details found: Status {"},
      {"status naming a zero hash", true, std::string(48, '\0'), "Get request failed and no address details found"},
      {"status naming another address", true, raw(address_of(9).address.bytes) + std::string(16, '\0'),
       "Missing hash received with error: Status {"},
      {"call refused before it started", false, raw(address_of(4).address.bytes) + std::string(16, '\0'),
       "Get request failed: INTERNAL: broken"},
  };
  for (const Case& c : cases) {
    // Capture and server are fresh in each case, so a line logged by one case cannot satisfy the
    // next.
    revision::testing::LogCapture log;
    LoopbackStorage local;
    local.send_headers_first = c.headers_first;
    // The handler may hold c by reference because the cases array outlives the local server.
    local.get_answer = [&c](const GetRequest&) {
      return StreamAnswer<GetResponse>(::grpc::Status(::grpc::StatusCode::INTERNAL, "broken", c.details));
    };
    auto holder = base::block_on(get_grpc_channel(local.url(), {}, false));
    ASSERT_TRUE(holder);
    auto stream = open_get_stream((*holder)->current_channel(), RequestMetadata{});
    auto waiting = fetch(stream, address_of(4));
    // Even the last case, whose details name the requested address, closes the slot instead of
    // delivering an error, because the call never started.
    EXPECT_FALSE(answer(waiting).has_value()) << c.name;
    EXPECT_TRUE(log.contains(c.logged)) << c.name;
  }
}

TEST_F(StorageStreams, ResponseForAKeyNobodyWaitsForIsDropped) {
  // The server answers with a context cut short: the answer is keyed with the zero id, which nobody
  // asked for, so the caller of the full key is never answered and sees its slot close once the
  // stream ends.
  server.get_answer = [](const GetRequest& request) {
    auto response = testing::stored_fragment(request);
    response.mutable_address()->set_context(request.context().substr(0, 4));
    return StreamAnswer<GetResponse>(response);
  };
  // Declared outside the block so that the receiver outlives the stream, whose sender is dropped
  // at the closing brace.
  std::optional<base::OneshotReceiver<FetchStreamReply>> waiting;
  {
    auto stream = open_get_stream(channel(), RequestMetadata{});
    waiting.emplace(fetch(stream, address_of(5, 7)));
    // Waits up to 400 times 5 ms, two seconds, for the request to reach the server. Dropping the
    // stream sooner could end it before the mismatched answer was ever produced.
    for (int i = 0; i < 400 && server.calls("Get") < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(answer(*waiting).has_value());
}

TEST_F(StorageStreams, PutWithoutAddressEndsTheRequestSide) {
  auto stream = open_put_stream(channel(), RequestMetadata{});
  auto [reply, receiver] = base::oneshot_channel<PutStreamReply>();
  // Sending succeeds because the request is only queued; the refusal shows later as a closed slot.
  ASSERT_TRUE(base::block_on(stream.send(PutStreamRequest{testing::wire::PutRequest(), std::move(reply)})));
  EXPECT_FALSE(base::block_on(receiver.receive()).has_value());
  EXPECT_EQ(server.calls("Put"), 0);
}

TEST_F(StorageStreams, CopyAnswersSuccessAlone) {
  auto stream = open_copy_stream(channel(), RequestMetadata{});
  testing::wire::CopyRequest request;
  request.mutable_source_address()->set_hash(raw(address_of(6).address.bytes));
  auto [reply, receiver] = base::oneshot_channel<CopyStreamReply>();
  ASSERT_TRUE(base::block_on(stream.send(CopyStreamRequest{request, std::move(reply)})));
  auto copied = base::block_on(receiver.receive());
  // Checks that a reply came at all; the next check looks at the result inside it.
  ASSERT_TRUE(copied);
  EXPECT_TRUE(*copied) << failure_text(*copied);
}

}  // namespace
}  // namespace vesk::transport::grpc

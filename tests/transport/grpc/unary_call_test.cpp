/*
 * A generic unary call is followed from the client's decoration, through the headers it sends, to
 * its handling of failed statuses. Tests connect a client with a chosen decoration and set of
 * tokens, make one call to a loopback server, and read back the headers, the call count, the
 * channel's generation and the number of token exchanges.
 */
#include "transport/grpc/unary_call.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "base/runtime/runtime.h"
#include "error_set/traced_text.h"
#include "transport/grpc/loopback_environment.h"
#include "transport/grpc/loopback_support.h"
#include "vesk/environment/v1/environment.grpc.pb.h"

namespace vesk::transport::grpc {
namespace {

using testing::FixedAuthorizer;

using vesk::environment::v1::EnvironmentGetRequest;
using vesk::environment::v1::EnvironmentGetResponse;

// The full gRPC path of package, service and method with its leading slash. It is plain text, so a
// renamed method shows up only when the call runs.
constexpr const char* kMethod = "/vesk.environment.v1.EnvironmentService/EnvironmentGet";
const RepositoryId kCallRepository = {7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};

// connect must come before call, as it creates the client and replaces the authorizer. After a
// second connect, the authorizer member counts exchanges for the newest client only.
class UnaryCall : public ::testing::Test {
 protected:
  SharedServiceClient connect(ClientDecoration decoration, AuthorizedTokens tokens) {
    auto holder = base::block_on(get_grpc_channel(server.url(), {}, false));
    EXPECT_TRUE(holder);
    authorizer = std::make_shared<FixedAuthorizer>(std::move(tokens));
    AuthorizationInputs inputs{authorizer, "", "", kCallRepository, std::chrono::hours(1)};
    return base::block_on(connect_service_client(*holder, decoration, inputs));
  }
  storage::TransportResult<EnvironmentGetResponse> call(ServiceClient& client) {
    return base::block_on(unary_call<EnvironmentGetRequest, EnvironmentGetResponse>(client, kMethod, {}));
  }

  testing::LoopbackEnvironment server;
  std::shared_ptr<FixedAuthorizer> authorizer;
};

// With several entries under one key this returns just one of them, so it cannot show that a
// header was sent once.
std::optional<std::string> header(const std::multimap<std::string, std::string>& headers, const char* key) {
  auto found = headers.find(key);
  return found == headers.end() ? std::nullopt : std::optional(found->second);
}

TEST_F(UnaryCall, DecorationsFollowTheService) {
  const std::string id(reinterpret_cast<const char*>(kCallRepository.data()), 16);
  struct Case {
    ClientDecoration decoration;
    std::optional<std::string> authorization;
    std::optional<std::string> partition;
  };
  // Only the repository decoration sends the id, and it does so under both binary keys. The user
  // decoration picks the other token and sends no id.
  const Case cases[] = {
      {ClientDecoration::RepositoryToken, "Bearer repo", id},
      {ClientDecoration::UserToken, "Bearer user", std::nullopt},
      {ClientDecoration::None, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto client = connect(c.decoration, {"user", "repo", "me"});
    ASSERT_TRUE(call(*client));
    const auto headers = server.last_headers();
    EXPECT_EQ(header(headers, "authorization"), c.authorization);
    EXPECT_EQ(header(headers, "vesk-partition-bin"), c.partition);
    EXPECT_EQ(header(headers, "zub-repository-id-bin"), c.partition);
  }
}

TEST_F(UnaryCall, TokenThatIsNoHeaderTextRefusesTheRequestBeforeSending) {
  // Connecting succeeds with this token; the newline is caught when the request is built. The
  // error kind is Internal, FAILED_PRECONDITION appears only in its text, and the server sees no
  // call.
  auto client = connect(ClientDecoration::RepositoryToken, {"user", "bad\ntoken", "me"});
  auto result = call(*client);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().inner.kind(), error_set::ErrorKind::Internal);
  EXPECT_THAT(error_set::traced_to_string(result.error()), ::testing::HasSubstr("FAILED_PRECONDITION"));
  EXPECT_EQ(server.calls(), 0);
}

TEST_F(UnaryCall, EmptyTokensSendNoAuthorization) {
  // An empty token leaves the header out altogether instead of sending "Bearer " with nothing
  // after it.
  auto client = connect(ClientDecoration::RepositoryToken, {});
  ASSERT_TRUE(call(*client));
  EXPECT_EQ(header(server.last_headers(), "authorization"), std::nullopt);
}

TEST_F(UnaryCall, OverloadIsSentAgainAndDisconnectReconnects) {
  auto client = connect(ClientDecoration::RepositoryToken, {"user", "repo", "me"});
  // The first call is busy and sent again, the second is cut off and causes a reconnect, the third
  // is busy on the new connection and sent again, the fourth succeeds. That makes four calls but
  // one new generation.
  server.script({::grpc::Status(::grpc::StatusCode::RESOURCE_EXHAUSTED, "busy"),
                 ::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "gone"),
                 ::grpc::Status(::grpc::StatusCode::RESOURCE_EXHAUSTED, "busy")});
  auto result = call(*client);
  ASSERT_TRUE(result) << error_set::traced_to_string(result.error());
  EXPECT_EQ(server.calls(), 4);
  EXPECT_EQ(client->holder()->generation.load(), 2u);
  // The reconnected client kept the repository's token cell: no second exchange.
  EXPECT_EQ(authorizer->walks.load(), 1);
  EXPECT_EQ(server.last_headers().find("authorization")->second, "Bearer repo");
}

TEST_F(UnaryCall, OtherStatusesEndTheCall) {
  auto client = connect(ClientDecoration::None, {});
  server.script({::grpc::Status(::grpc::StatusCode::NOT_FOUND, "no such")});
  auto result = call(*client);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().inner.kind(), error_set::ErrorKind::NotFound);
  EXPECT_EQ(server.calls(), 1);
}

}  // namespace
}  // namespace vesk::transport::grpc

#include "transport/grpc/environment_client.h"

#include <grpcpp/grpcpp.h>

#include <gtest/gtest.h>

#include "error_set/traced_text.h"
#include "revision/util/log_capture.h"
#include "revision/util/run_task.h"
#include "transport/grpc/loopback_environment.h"
#include "transport/support/failure_text.h"
#include "vesk/environment/v1/environment.pb.h"

namespace vesk::transport::grpc {
namespace {

namespace wire = vesk::environment::v1;
using revision::testing::LogCapture;
using revision::testing::run;
using testing::LoopbackEnvironment;
using transport::testing::failure_text;

// Overload repeats without waiting.
constexpr RetryBackoff kNoWait{0, 0, 0, 60, 0.0f};

std::shared_ptr<EnvironmentClient> client_of(const LoopbackEnvironment& server) {
  auto channel = run(get_grpc_channel(server.url(), {}, false));
  EXPECT_TRUE(channel) << failure_text(channel);
  return run(connect_environment_client(*channel, kNoWait));
}

TEST(EnvironmentFromMessage, EmptyTextsAndZeroLimitsAreAbsent) {
  wire::Environment with_endpoint;
  auto* endpoint = with_endpoint.mutable_endpoint();
  endpoint->set_auth_url("yvo-auth://auth.test");
  endpoint->set_storage_url("vesk://storage.test");
  endpoint->set_revision_url("grpcs://revision.test");
  with_endpoint.mutable_config()->set_max_query_batch(0);
  with_endpoint.mutable_config()->set_compression_mode(0);

  const auto info = environment_from_message(with_endpoint);
  EXPECT_TRUE(info.has_endpoint);
  EXPECT_EQ(info.auth_url, "yvo-auth://auth.test");
  EXPECT_EQ(info.storage_url, "vesk://storage.test");
  EXPECT_EQ(info.revision_url, "grpcs://revision.test");
  EXPECT_EQ(info.lock_url, std::nullopt);
  EXPECT_EQ(info.repository_url, std::nullopt);
  EXPECT_EQ(info.notification_url, std::nullopt);
  ASSERT_TRUE(info.config);
  EXPECT_EQ(info.config->max_query_batch, std::nullopt);
  EXPECT_EQ(info.config->compression_mode, 0);

  wire::Environment empty_endpoint;
  empty_endpoint.mutable_endpoint();
  const auto empty = environment_from_message(empty_endpoint);
  EXPECT_TRUE(empty.has_endpoint);
  EXPECT_EQ(empty.auth_url, std::nullopt);
  EXPECT_EQ(empty.config, std::nullopt);

  const auto nothing = environment_from_message(wire::Environment());
  EXPECT_FALSE(nothing.has_endpoint);
  EXPECT_NE(nothing, empty);
}

TEST(EnvironmentClient, AnswersTheServersEnvironment) {
  LoopbackEnvironment server;
  wire::Environment environment;
  environment.mutable_endpoint()->set_lock_url("grpc://lock.test");
  environment.mutable_config()->set_max_query_batch(64);
  server.set_environment(environment);
  auto client = client_of(server);

  auto info = run(client->get_environment());
  ASSERT_TRUE(info) << failure_text(info);
  EXPECT_EQ(info->lock_url, "grpc://lock.test");
  EXPECT_EQ(info->config->max_query_batch, 64u);
  EXPECT_EQ(server.last_headers().count("authorization"), 0u);
}

TEST(EnvironmentClient, AResponseWithoutEnvironmentFails) {
  LoopbackEnvironment server;
  auto client = client_of(server);
  auto info = run(client->get_environment());
  ASSERT_FALSE(info);
  EXPECT_EQ(error_set::traced_to_string(info.error()), "get: No environment config data in response");
}

TEST(EnvironmentClient, StatusesBecomeTheirKinds) {
  struct Case {
    ::grpc::StatusCode code;
    std::string message;
    error_set::ErrorKind kind;
  };
  const std::vector<Case> cases = {
      {::grpc::StatusCode::UNAVAILABLE, "server in MAINTENANCE until noon", error_set::ErrorKind::Maintenance},
      {::grpc::StatusCode::INTERNAL, "server in MAINTENANCE until noon", error_set::ErrorKind::Internal},
      {::grpc::StatusCode::PERMISSION_DENIED, "no", error_set::ErrorKind::NotAuthorized},
      {::grpc::StatusCode::NOT_FOUND, "no", error_set::ErrorKind::NotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message + " / " + std::to_string(static_cast<int>(c.code)));
    LoopbackEnvironment server;
    server.script({::grpc::Status(c.code, c.message)});
    auto client = client_of(server);
    LogCapture log;
    auto info = run(client->get_environment());
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().inner.kind(), c.kind);
    EXPECT_EQ(server.calls(), 1);
    EXPECT_EQ(log.contains("Server in maintenance mode: server in MAINTENANCE until noon"),
              c.kind == error_set::ErrorKind::Maintenance);
  }
}

TEST(EnvironmentClient, OverloadIsRepeatedSixtyTimesThenSlowDown) {
  LoopbackEnvironment server;
  server.script(std::deque<::grpc::Status>(61, ::grpc::Status(::grpc::StatusCode::RESOURCE_EXHAUSTED, "busy")));
  auto client = client_of(server);
  auto info = run(client->get_environment());
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().inner.kind(), error_set::ErrorKind::SlowDown);
  EXPECT_EQ(server.calls(), 61);
}

TEST(EnvironmentClient, AnUnreachableServerIsReconnectedAndAskedAgain) {
  LoopbackEnvironment server;
  server.script({::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "connection reset")});
  server.set_environment(wire::Environment());
  auto client = client_of(server);
  auto info = run(client->get_environment());
  ASSERT_TRUE(info) << failure_text(info);
  EXPECT_FALSE(info->has_endpoint);
  EXPECT_EQ(server.calls(), 2);
}

}  // namespace
}  // namespace vesk::transport::grpc

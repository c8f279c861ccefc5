#include "transport/grpc/grpc_channel.h"

#include <grpcpp/grpcpp.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/runtime/join_set.h"
#include "base/runtime/runtime.h"
#include "error_set/traced_text.h"
#include "revision/util/log_capture.h"
#include "transport/grpc/loopback_environment.h"
#include "vesk/environment/v1/environment.grpc.pb.h"
#include "revision/util/run_task.h"
#include "transport/support/failure_text.h"

namespace vesk::transport::grpc {
namespace {

using revision::testing::run;
using transport::testing::failure_text;
using revision::testing::LogCapture;
using testing::LoopbackEnvironment;
using testing::ScopedEnv;

size_t count_messages(LogCapture& log, std::string_view prefix) {
  size_t n = 0;
  for (const auto& record : log.take()) n += record.message.starts_with(prefix) ? 1 : 0;
  return n;
}

::grpc::Status environment_get(const std::shared_ptr<::grpc::Channel>& channel) {
  auto stub = vesk::environment::v1::EnvironmentService::NewStub(channel);
  ::grpc::ClientContext context;
  vesk::environment::v1::EnvironmentGetResponse response;
  return stub->EnvironmentGet(&context, {}, &response);
}

TEST(GrpcEndpointUrl, SchemeAndPortFollowTheRemote) {
  struct Case {
    const char* remote;
    std::optional<std::string> port_variable;
    const char* text;
    const char* port;
  };
  const Case cases[] = {
      {"vesks://example.com", std::nullopt, "https://example.com/", "443"},
      {"zubs://example.com/repo", std::nullopt, "https://example.com/", "443"},
      {"vesk://example.com", std::nullopt, "http://example.com:41337/", "41337"},
      {"grpc://example.com:5000", std::nullopt, "http://example.com:5000/", "5000"},
      {"http://example.com:80", std::nullopt, "http://example.com:41337/", "41337"},
      {"grpcs://example.com:8443", std::nullopt, "https://example.com:8443/", "8443"},
      {"grpc://example.com:5000", "7000", "http://example.com:7000/", "7000"},
      {"vesks://[::1]", std::nullopt, "https://[::1]/", "443"},
  };
  for (const auto& c : cases) {
    ScopedEnv port("VESK_GRPC_PORT", c.port_variable);
    auto url = grpc_endpoint_url(c.remote);
    ASSERT_TRUE(url) << c.remote << ": " << failure_text(url);
    EXPECT_EQ(url->text, c.text) << c.remote;
    EXPECT_EQ(url->port, c.port) << c.remote;
  }
}

TEST(GrpcEndpointUrl, InvalidRemotesNameTheRemote) {
  struct Case {
    const char* remote;
    std::optional<std::string> port_variable;
  };
  const Case cases[] = {
      {"no scheme here", std::nullopt},
      {"vesk:opaque", std::nullopt},
      {"vesk://example.com", "abc"},
      {"vesk://example.com", "99999"},
      {"vesk://example.com", "80@other.example"},
      {"vesk://example.com", "80/path"},
  };
  for (const auto& c : cases) {
    ScopedEnv port("VESK_GRPC_PORT", c.port_variable);
    auto url = grpc_endpoint_url(c.remote);
    ASSERT_FALSE(url) << c.remote;
    EXPECT_THAT(failure_text(url), ::testing::HasSubstr(fmt::format("remote {} is invalid", c.remote)));
  }
}

TEST(KeepAlive, OnlyPlainDecimalValuesCount) {
  struct Case {
    std::optional<std::string> value;
    uint64_t seconds;
  };
  const Case cases[] = {
      {std::nullopt, 30}, {"+45", 45}, {"45", 45},      {"", 30},
      {"4x", 30},         {"-5", 30},  {"+", 30},       {"-", 30},
      {"0", 0},           {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 30},    {" 5", 30},      {"++5", 30},
  };
  for (const auto& c : cases) {
    ScopedEnv variable("VESK_HTTP2_KEEP_ALIVE_INTERVAL", c.value);
    EXPECT_EQ(keep_alive_seconds("VESK_HTTP2_KEEP_ALIVE_INTERVAL", 30), c.seconds) << c.value.value_or("<unset>");
  }
}

TEST(HeaderText, OnlyVisibleAsciiAndBlanks) {
  EXPECT_TRUE(is_grpc_header_text("vesk-transport/0.8.5+312"));
  EXPECT_TRUE(is_grpc_header_text("a b ~"));
  EXPECT_FALSE(is_grpc_header_text("a\tb"));
  EXPECT_TRUE(is_grpc_header_text(""));
  EXPECT_FALSE(is_grpc_header_text("a\r\nx-injected: 1"));
  EXPECT_FALSE(is_grpc_header_text("a\x7f"));
  EXPECT_FALSE(is_grpc_header_text("caf\xc3\xa9"));
}

TEST(GrpcChannelCache, SharesOneConnectedChannelPerEndpoint) {
  LoopbackEnvironment server;
  LogCapture log;
  auto first = run(get_grpc_channel(server.url(), {}, true));
  ASSERT_TRUE(first) << failure_text(first);
  auto second = run(get_grpc_channel(server.url("grpc"), {}, true));
  ASSERT_TRUE(second) << failure_text(second);
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ((*first)->generation.load(), 1u);
  EXPECT_EQ(count_messages(log, "gRPC connecting: "), 1u);
  EXPECT_TRUE(environment_get((*first)->current_channel()).ok());
}

TEST(GrpcChannelCache, ConcurrentCallersConnectOnce) {
  LoopbackEnvironment server;
  LogCapture log;
  auto both = run([](std::string url) -> asio::awaitable<std::pair<SharedGrpcChannel, SharedGrpcChannel>> {
    auto a = base::spawn(get_grpc_channel(url, {}, true));
    auto b = base::spawn(get_grpc_channel(url, {}, true));
    auto first = co_await a.join();
    auto second = co_await b.join();
    if (!first || !second || !*first || !*second) co_return std::pair<SharedGrpcChannel, SharedGrpcChannel>{};
    co_return std::pair{**first, **second};
  }(server.url()));
  ASSERT_TRUE(both.first);
  EXPECT_EQ(both.first, both.second);
  EXPECT_EQ(count_messages(log, "gRPC connected in "), 1u);
}

TEST(GrpcChannelCache, UncachedCallConnectsAnewAndLeavesTheCacheAlone) {
  LoopbackEnvironment server;
  auto cached = run(get_grpc_channel(server.url(), {}, true));
  ASSERT_TRUE(cached) << failure_text(cached);
  auto fresh = run(get_grpc_channel(server.url(), {}, false));
  ASSERT_TRUE(fresh) << failure_text(fresh);
  EXPECT_NE(cached->get(), fresh->get());
  auto again = run(get_grpc_channel(server.url(), {}, true));
  ASSERT_TRUE(again);
  EXPECT_EQ(cached->get(), again->get());
}

TEST(GrpcChannelCache, ChannelNobodyHoldsOrThatGaveUpIsRebuilt) {
  LoopbackEnvironment server;
  LogCapture log;
  {
    auto dropped = run(get_grpc_channel(server.url(), {}, true));
    ASSERT_TRUE(dropped);
  }
  auto held = run(get_grpc_channel(server.url(), {}, true));
  ASSERT_TRUE(held);
  (*held)->generation.store(0);
  auto rebuilt = run(get_grpc_channel(server.url(), {}, true));
  ASSERT_TRUE(rebuilt);
  EXPECT_NE(held->get(), rebuilt->get());
  EXPECT_EQ(count_messages(log, "gRPC connected in "), 3u);
}

TEST(GrpcChannelCache, RefusedConnectionFailsNamingTheEndpoint) {
  int port = 0;
  {
    LoopbackEnvironment closed;
    port = closed.port();
  }
  const std::string url = "vesk://127.0.0.1:" + std::to_string(port);
  auto failed = run(get_grpc_channel(url, {}, true));
  ASSERT_FALSE(failed);
  EXPECT_THAT(failure_text(failed),
              ::testing::HasSubstr(fmt::format("gRPC connection to http://127.0.0.1:{}/", port)));
}

TEST(GrpcChannel, SendsTheUserAgentAndLogsCallsWithoutSecrets) {
  LoopbackEnvironment server;
  auto channel = run(get_grpc_channel(server.url(), {}, true));
  ASSERT_TRUE(channel) << failure_text(channel);
  LogCapture log;
  auto stub = vesk::environment::v1::EnvironmentService::NewStub((*channel)->current_channel());
  ::grpc::ClientContext context;
  context.AddMetadata("authorization", "Bearer secret-token");
  vesk::environment::v1::EnvironmentGetResponse response;
  ASSERT_TRUE(stub->EnvironmentGet(&context, {}, &response).ok());

  const auto headers = server.last_headers();
  ASSERT_EQ(headers.count("user-agent"), 1u);
  EXPECT_THAT(headers.find("user-agent")->second, ::testing::HasSubstr(grpc_user_agent()));
  if (std::getenv("VESK_USER_AGENT") == nullptr) {
    EXPECT_EQ(grpc_user_agent(), "vesk-transport/0.8.5+312");
  }

  bool request = false;
  bool response_line = false;
  for (const auto& record : log.take()) {
    EXPECT_EQ(record.message.find("secret-token"), std::string::npos) << record.message;
    if (record.message.starts_with("gRPC request: ")) {
      request = true;
      EXPECT_THAT(record.message, ::testing::HasSubstr("/vesk.environment.v1.EnvironmentService/EnvironmentGet"));
    }
    response_line = response_line || record.message.starts_with("gRPC response: ");
  }
  EXPECT_TRUE(request);
  EXPECT_TRUE(response_line);
}

}  // namespace
}  // namespace vesk::transport::grpc

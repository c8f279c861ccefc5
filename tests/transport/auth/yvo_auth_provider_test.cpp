// The authentication provider against a loopback authentication service over TLS: which endpoint
// it reaches, what each request carries, how answers and statuses map, and the failures that end a
// call before or without the service.
#include "transport/auth/yvo_auth_provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/runtime/spawn.h"
#include "error_set/traced_text.h"
#include "revision/util/run_task.h"
#include "transport/auth/loopback_auth_server.h"
#include "transport/auth/test_certificate.h"
#include "transport/support/failure_text.h"

namespace vesk::transport::auth {
namespace {

using revision::testing::run;
using testing::LoopbackAuthServer;
using transport::testing::failure_text;
using ::testing::HasSubstr;

base::Id16 id_starting_with(uint8_t first) {
  base::Id16 id;
  id.bytes[0] = first;
  id.bytes[15] = 0xab;
  return id;
}

marn_zub::UserToken wire_token(std::string text, int64_t expires_at) {
  marn_zub::UserToken token;
  token.set_user_token(std::move(text));
  token.set_expires_at(expires_at);
  token.set_user_id("u-7");
  token.set_user_name("Uma");
  return token;
}

class YvoAuth : public ::testing::Test {
 protected:
  YvoAuthProvider provider_{AuthEndpointTrust{testing::loopback_certificate().certificate_pem}};
  LoopbackAuthServer server_;
};

TEST(AuthEndpointUrl, HttpsStaysAndEveryOtherSchemeBecomesHttps) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://auth.example:8443/login?x=1", "https://auth.example:8443/login?x=1"},
      {"yvo-auth://auth.example:8443/base", "https://auth.example:8443/base"},
      {"HTTPS://auth.example", "https://auth.example"},
      {"auth.example/base", "https://auth.example/base"},
      {"a://b://c", "https://b://c"},
  };
  for (const auto& [auth_url, endpoint] : cases) EXPECT_EQ(auth_endpoint_url(auth_url), endpoint) << auth_url;
}

TEST_F(YvoAuth, RepositoryExchangeSendsTheResourceAndOnlyTheBearerHeader) {
  marn_zub::ExchangeUserTokenForMultiresourceTokenResponse answer;
  *answer.mutable_token() = wire_token("scoped", 1234);
  server_.answer(answer);
  for (const char* scheme : {"yvo-auth", "https"}) {
    auto token = run(provider_.exchange_repository_token(server_.url(scheme, "/base"), "user-tok", base::Id16{}));
    ASSERT_TRUE(token) << scheme << ": " << failure_text(token);
    EXPECT_EQ(token->token, "scoped");
    EXPECT_EQ(token->expires_at, 1234u);
    EXPECT_TRUE(token->acceptable_root_domains.empty());
    EXPECT_EQ(server_.last_method(), "/marn_zub.ZubAuthApi/ExchangeUserTokenForMultiresourceToken");
    EXPECT_EQ(server_.last_request(), "resources: \"zub-00000000000000000000000000000000\" ");
    const std::multimap<std::string, std::string> bearer_only{{"authorization", "Bearer user-tok"}};
    EXPECT_EQ(server_.last_headers(), bearer_only);
  }
}

TEST_F(YvoAuth, ScopedTokensMapExpiryAndKeepAnEmptyText) {
  struct Case {
    std::string text;
    int64_t expires_at;
    uint64_t expected;
  };
  const Case cases[] = {{"t", -5, 0}, {"t", 0, 0}, {"t", 99, 99}, {"", 7, 7}};
  for (const auto& c : cases) {
    marn_zub::ExchangeUserTokenForMultiresourceTokenResponse answer;
    *answer.mutable_token() = wire_token(c.text, c.expires_at);
    server_.answer(answer);
    auto token = run(provider_.exchange_user_token(server_.url("yvo-auth"), "u", "zub-x"));
    ASSERT_TRUE(token) << failure_text(token);
    EXPECT_EQ(token->token, c.text);
    EXPECT_EQ(token->expires_at, c.expected) << c.expires_at;
  }
}

TEST_F(YvoAuth, AnswersWithoutATokenFailOrAreAbsent) {
  server_.answer(marn_zub::ExchangeUserTokenForMultiresourceTokenResponse{});
  auto scoped = run(provider_.exchange_user_token(server_.url("yvo-auth"), "u", "zub-x"));
  ASSERT_FALSE(scoped);
  EXPECT_EQ(failure_text(scoped), "empty token in exchange response");

  auto external = run(provider_.exchange_external_token(server_.url("yvo-auth"), "ext", "kind"));
  ASSERT_FALSE(external);
  EXPECT_EQ(failure_text(external), "empty user token in exchange response");
  EXPECT_EQ(server_.last_request(), "external_token: \"ext\" token_type: \"kind\" ");
  EXPECT_TRUE(server_.last_headers().empty());

  auto pending = run(provider_.get_auth_session(server_.url("yvo-auth"), "state-1", "code-1", "call-1"));
  ASSERT_TRUE(pending) << failure_text(pending);
  EXPECT_FALSE(pending->has_value());
  EXPECT_EQ(server_.last_request(), "session_code: \"code-1\" client_state: \"state-1\" ");

  auto user = run(provider_.get_user_id(server_.url("yvo-auth"), "bearer", id_starting_with(1), "ann", "call-1"));
  ASSERT_TRUE(user) << failure_text(user);
  EXPECT_FALSE(user->has_value());
  EXPECT_EQ(server_.last_request(), "resource: \"zub-010000000000000000000000000000ab\" provider_user_id: \"ann\" ");
}

TEST_F(YvoAuth, LoginSessionsMapTheirAnswers) {
  marn_zub::StartAuthSessionResponse started;
  started.set_session_code("code-9");
  started.set_login_url("https://login.example/9");
  server_.answer(started);
  auto start = run(provider_.start_auth_session(server_.url("yvo-auth"), "state-9", "call-1"));
  ASSERT_TRUE(start) << failure_text(start);
  EXPECT_EQ(start->session_code, "code-9");
  EXPECT_EQ(start->login_url, "https://login.example/9");
  EXPECT_EQ(server_.last_method(), "/marn_zub.ZubAuthApi/StartAuthSession");
  EXPECT_EQ(server_.last_request(), "client_state: \"state-9\" ");
  EXPECT_TRUE(server_.last_headers().empty());

  marn_zub::GetAuthSessionResponse done;
  *done.mutable_user_token() = wire_token("user-token", -1);
  server_.answer(done);
  auto session = run(provider_.get_auth_session(server_.url("yvo-auth"), "state-9", "code-9", "call-1"));
  ASSERT_TRUE(session && session->has_value()) << failure_text(session);
  const AuthUserToken& token = **session;
  EXPECT_EQ(token.token, "user-token");
  EXPECT_EQ(token.user_id, "u-7");
  EXPECT_EQ(token.user_name, "Uma");
  EXPECT_EQ(token.expires_at, 0u);
  EXPECT_FALSE(token.refresh_token);
  EXPECT_TRUE(token.acceptable_root_domains.empty());
}

TEST_F(YvoAuth, UserInfoKeepsTheServiceOrder) {
  marn_zub::GetUserInfoResponse answer;
  for (const char* id : {"b", "a", "c"}) {
    auto* info = answer.add_user_info();
    info->set_user_id(id);
    info->set_display_name(std::string("name ") + id);
  }
  server_.answer(answer);
  auto users = run(provider_.get_user_info(server_.url("yvo-auth"), "bearer", id_starting_with(2), {}, "call-1"));
  ASSERT_TRUE(users) << failure_text(users);
  ASSERT_EQ(users->size(), 3u);
  EXPECT_EQ((*users)[0].user_id, "b");
  EXPECT_EQ((*users)[2].display_name, "name c");
  EXPECT_EQ(server_.last_request(), "resource: \"zub-020000000000000000000000000000ab\" ");
  const std::multimap<std::string, std::string> bearer_only{{"authorization", "Bearer bearer"}};
  EXPECT_EQ(server_.last_headers(), bearer_only);
}

TEST_F(YvoAuth, StatusesMapToTransportKinds) {
  const std::pair<::grpc::StatusCode, const char*> cases[] = {
      {::grpc::StatusCode::PERMISSION_DENIED, "Not authorized to access repository"},
      {::grpc::StatusCode::UNAUTHENTICATED, "UNAUTHENTICATED: who are you"},
      {::grpc::StatusCode::NOT_FOUND, "Not found"},
      {::grpc::StatusCode::UNAVAILABLE, "Disconnected from server"},
      {::grpc::StatusCode::RESOURCE_EXHAUSTED, "Store overloaded, slow down"},
  };
  for (const auto& [code, text] : cases) {
    server_.answer_status(::grpc::Status(code, "who are you"));
    auto token = run(provider_.exchange_repository_token(server_.url("yvo-auth"), "u", id_starting_with(3)));
    ASSERT_FALSE(token);
    EXPECT_EQ(failure_text(token), text) << code;
  }
}

TEST_F(YvoAuth, ABearerTokenTheHeadersCannotCarryMakesNoCall) {
  for (const char* token : {"line\nfeed", "tab\there", "caf\xc3\xa9", "del\x7f"}) {
    auto users = run(provider_.get_user_info(server_.url("yvo-auth"), token, id_starting_with(4), {"a"}, "call-1"));
    ASSERT_FALSE(users);
    EXPECT_EQ(failure_text(users), "invalid metadata value: failed to parse metadata value");
  }
  EXPECT_EQ(server_.calls(), 0);
}

TEST_F(YvoAuth, RefreshIsNotSupported) {
  auto refreshed = run(provider_.refresh_authentication());
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(failure_text(refreshed), "Operation not supported: refresh_authentication");
  EXPECT_EQ(server_.calls(), 0);
}

TEST_F(YvoAuth, AnAbandonedCallIsCancelled) {
  server_.hold_calls();
  auto task = base::spawn(provider_.start_auth_session(server_.url("yvo-auth"), "s", "call-1"));
  for (int i = 0; i < 500 && server_.calls() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server_.calls(), 1);
  task.abort();
  for (int i = 0; i < 500 && !server_.saw_cancellation(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(server_.saw_cancellation());
}

TEST_F(YvoAuth, EndpointsThatCannotBeReachedFailBeforeAnyCall) {
  YvoAuthProvider system_roots;
  auto untrusted = run(system_roots.start_auth_session(server_.url("yvo-auth"), "s", "call-1"));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(failure_text(untrusted), "failed to connect to auth endpoint: transport error");
  EXPECT_EQ(server_.calls(), 0);

  int closed_port = 0;
  {
    LoopbackAuthServer gone;
    closed_port = gone.port();
  }
  const std::string closed_url = "yvo-auth://127.0.0.1:" + std::to_string(closed_port);
  auto closed = run(provider_.start_auth_session(closed_url, "s", "call-1"));
  ASSERT_FALSE(closed);
  EXPECT_EQ(failure_text(closed), "failed to connect to auth endpoint: transport error");

  for (const char* invalid : {"yvo-auth://", "yvo-auth://auth.example:99999", "yvo-auth://[::1"}) {
    auto result = run(provider_.start_auth_session(invalid, "s", "call-1"));
    ASSERT_FALSE(result) << invalid;
    EXPECT_THAT(failure_text(result), HasSubstr("invalid auth endpoint: ")) << invalid;
  }
}

}  // namespace
}  // namespace vesk::transport::auth

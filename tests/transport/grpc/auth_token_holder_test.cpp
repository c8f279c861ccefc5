#include "transport/grpc/auth_token_holder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/runtime/runtime.h"
#include "transport/grpc/loopback_environment.h"

namespace vesk::transport::grpc {
namespace {

using namespace std::chrono_literals;

const RepositoryId kTokenRepository = {0xab, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};

// Answers with the tokens it is set to and counts the identity walks.
class ScriptedAuthorizer final : public IdentityAuthorizer {
 public:
  asio::awaitable<AuthorizedTokens> select_authorized_identity(const std::string& auth_url, const std::string& remote,
                                                               const std::string& identity,
                                                               const RepositoryId& repository_id) override {
    ++walks;
    last_remote = remote;
    std::lock_guard guard(lock);
    co_return tokens;
  }
  void set(AuthorizedTokens next) {
    std::lock_guard guard(lock);
    tokens = std::move(next);
  }

  std::atomic<int> walks{0};
  std::string last_remote;
  std::mutex lock;
  AuthorizedTokens tokens{"user", "repo", "me"};
};

class AuthorizeChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = base::block_on(get_grpc_channel(server.url(), {}, false));
    ASSERT_TRUE(made);
    channel = *made;
  }
  AuthorizationInputs inputs(std::chrono::steady_clock::duration refresh = 1h) {
    return AuthorizationInputs{authorizer, "https://auth.example", "me", kTokenRepository, refresh};
  }

  testing::LoopbackEnvironment server;
  SharedGrpcChannel channel;
  std::shared_ptr<ScriptedAuthorizer> authorizer = std::make_shared<ScriptedAuthorizer>();
};

TEST_F(AuthorizeChannel, SecondAuthorizationOfARepositoryReusesTheCell) {
  auto first = base::block_on(authorize_channel(*channel, inputs()));
  auto second = base::block_on(authorize_channel(*channel, inputs()));
  EXPECT_EQ(first, second);
  EXPECT_EQ(authorizer->walks.load(), 1);
  EXPECT_EQ(authorizer->last_remote, "127.0.0.1");
  EXPECT_EQ(first->user_token(), "user");
  EXPECT_EQ(first->repository_token(), "repo");
  EXPECT_EQ(repository_key(kTokenRepository), "ab000000000000000000000000000001");

  auto other = inputs();
  other.repository_id[0] = 0xcd;
  auto third = base::block_on(authorize_channel(*channel, other));
  EXPECT_NE(third, first);
  EXPECT_EQ(authorizer->walks.load(), 2);
}

TEST_F(AuthorizeChannel, RefreshReplacesTokensWithEmptyOnesWhenNoIdentityIsLeft) {
  auto holder = base::block_on(authorize_channel(*channel, inputs(5ms)));
  ASSERT_EQ(holder->repository_token(), "repo");
  authorizer->set(AuthorizedTokens{});
  for (int i = 0; i < 400 && !holder->repository_token().empty(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(holder->repository_token(), "");
  EXPECT_EQ(holder->user_token(), "");
}

TEST_F(AuthorizeChannel, RefreshEndsWhenTheCellIsGone) {
  {
    auto holder = base::block_on(authorize_channel(*channel, inputs(5ms)));
    for (int i = 0; i < 400 && authorizer->walks.load() < 3; ++i) std::this_thread::sleep_for(5ms);
  }
  channel.reset();
  std::this_thread::sleep_for(100ms);
  const int walks = authorizer->walks.load();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(authorizer->walks.load(), walks);
}

}  // namespace
}  // namespace vesk::transport::grpc

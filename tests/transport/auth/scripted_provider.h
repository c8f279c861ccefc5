// An authentication provider for the exchange tests, registered under "scripted-auth": its
// repository exchange answers what the test's function gives for the user token and repository, and
// counts its calls. The other operations are not supported. Tests run one at a time, so the one
// shared instance is set up afresh by each test.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "transport/auth/auth_provider.h"
#include "transport/auth/auth_provider_registry.h"

namespace vesk::transport::auth::testing {

class ScriptedProvider final : public AuthProvider {
 public:
  using Answer = std::function<TransportResult<AuthScopedToken>(const std::string& user_token, base::Id16 repository)>;

  // The shared instance, registered on first use.
  static ScriptedProvider& instance() {
    static const std::shared_ptr<ScriptedProvider> provider = [] {
      auto made = std::make_shared<ScriptedProvider>();
      (void)register_auth_provider("scripted-auth", made);
      return made;
    }();
    return *provider;
  }

  void reset(Answer answer) {
    std::lock_guard guard(lock_);
    answer_ = std::move(answer);
    calls_ = 0;
  }
  int calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }

  asio::awaitable<TransportResult<AuthScopedToken>> exchange_repository_token(std::string auth_url,
                                                                             std::string user_token,
                                                                             base::Id16 repository_id) override {
    Answer answer;
    {
      std::lock_guard guard(lock_);
      ++calls_;
      answer = answer_;
    }
    co_return answer(user_token, repository_id);
  }

  asio::awaitable<TransportResult<StartAuthSessionResponse>> start_auth_session(std::string, std::string,
                                                                               std::string) override {
    co_return unsupported();
  }
  asio::awaitable<TransportResult<std::optional<AuthUserToken>>> get_auth_session(std::string, std::string,
                                                                                 std::string, std::string) override {
    co_return unsupported();
  }
  asio::awaitable<TransportResult<AuthUserToken>> exchange_external_token(std::string, std::string,
                                                                         std::string) override {
    co_return unsupported();
  }
  asio::awaitable<TransportResult<void>> refresh_authentication() override { co_return unsupported(); }
  asio::awaitable<TransportResult<AuthScopedToken>> exchange_user_token(std::string, std::string,
                                                                       std::string) override {
    co_return unsupported();
  }
  asio::awaitable<TransportResult<std::vector<UserInfo>>> get_user_info(std::string, std::string, base::Id16,
                                                                       std::vector<std::string>, std::string) override {
    co_return unsupported();
  }
  asio::awaitable<TransportResult<std::optional<UserInfo>>> get_user_id(std::string, std::string, base::Id16,
                                                                       std::string, std::string) override {
    co_return unsupported();
  }

 private:
  static std::unexpected<error_set::Traced<storage::TransportError>> unsupported() {
    return std::unexpected(error_set::new_traced<storage::TransportError>(error_set::NotSupported{"scripted"}));
  }

  std::mutex lock_;
  Answer answer_;
  int calls_ = 0;
};

}  // namespace vesk::transport::auth::testing

// Helpers of the authentication operation tests: a host callback that copies every event of a call
// with the texts it carried (valid only during the callback), the calls of the exports, and an
// authentication provider under the scheme "authops-test" whose external-token exchange answers
// what the test scripts. Used from one test thread.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/support/c_view.h"
#include "transport/auth/auth_provider.h"
#include "transport/auth/auth_provider_registry.h"
#include "vesk/vesk.h"

namespace vesk::api::testing {

inline std::string copy_text(const VeskCString& text) {
  return text.ptr == nullptr ? std::string() : std::string(text.ptr, text.len);
}

struct SeenAuthEvent {
  uint32_t type = 0;
  std::vector<std::string> texts;  // the text fields in record order
  uint64_t expires_at = 0;
  uint8_t service_account = 0;
};

class AuthHost {
 public:
  static void callback(const VeskEvent* event, void* context) {
    auto* host = static_cast<AuthHost*>(context);
    SeenAuthEvent seen;
    seen.type = event->type;
    const unsigned char* data = event->data.bytes;
    auto text_at = [&](size_t offset) {
      VeskCString text;
      std::memcpy(&text, data + offset, sizeof text);
      seen.texts.push_back(copy_text(text));
    };
    switch (event->type) {
      case VESK_EVENT_LOG: {
        VeskLogEventData log;
        std::memcpy(&log, data, sizeof log);
        std::lock_guard guard(host->mutex_);
        host->logs_.push_back(copy_text(log.message));
        return;
      }
      case VESK_EVENT_RESULT: {
        VeskResultEventData result;
        std::memcpy(&result, data, sizeof result);
        seen.texts.push_back(copy_text(result.result.message));
        for (size_t i = 0; i < result.result.trace.len; ++i) {
          seen.texts.push_back(copy_text(result.result.trace.data[i].message));
        }
        break;
      }
      case 7:
        text_at(0);
        break;
      case 8:
        text_at(0);
        text_at(16);
        break;
      case 9:
        for (size_t offset : {0, 16, 32, 48}) text_at(offset);
        std::memcpy(&seen.service_account, data + 64, 1);
        std::memcpy(&seen.expires_at, data + 72, 8);
        break;
      case 10:
        for (size_t offset : {0, 16, 32, 48}) text_at(offset);
        std::memcpy(&seen.expires_at, data + 64, 8);
        text_at(72);
        break;
      default:
        return;
    }
    std::lock_guard guard(host->mutex_);
    host->events_.push_back(std::move(seen));
  }

  // The data events (neither result nor end nor log).
  std::vector<SeenAuthEvent> data_events() {
    std::lock_guard guard(mutex_);
    std::vector<SeenAuthEvent> out;
    for (const auto& seen : events_) {
      if (seen.type != VESK_EVENT_RESULT) out.push_back(seen);
    }
    return out;
  }
  // The trace messages of the last result, oldest first.
  std::vector<std::string> result_trace() {
    std::lock_guard guard(mutex_);
    for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
      if (it->type == VESK_EVENT_RESULT) return std::vector<std::string>(it->texts.begin() + 1, it->texts.end());
    }
    return {};
  }
  // The messages of the log records that reached the call's callback.
  std::vector<std::string> log_messages() {
    std::lock_guard guard(mutex_);
    return logs_;
  }
  std::string result_text() {
    std::lock_guard guard(mutex_);
    for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
      if (it->type == VESK_EVENT_RESULT) return it->texts[0];
    }
    return "<no result>";
  }

 private:
  std::mutex mutex_;
  std::vector<SeenAuthEvent> events_;
  std::vector<std::string> logs_;
};

// A common record naming `repository` (which must outlive the call).
inline VeskCommonArgs common_for(const std::string& repository) {
  VeskCommonArgs common{};
  common.repository_path = view(repository);
  return common;
}

// The external-token exchange of the "authops-test" scheme. Tests run one at a time, so the one
// shared instance is scripted afresh by each test.
class ExchangeProvider final : public transport::auth::AuthProvider {
 public:
  using TransportResult = transport::auth::TransportResult<transport::auth::AuthUserToken>;
  using Answer = std::function<TransportResult(const std::string& token, const std::string& type)>;

  static ExchangeProvider& instance() {
    static const std::shared_ptr<ExchangeProvider> provider = [] {
      auto made = std::make_shared<ExchangeProvider>();
      (void)transport::auth::register_auth_provider("authops-test", made);
      return made;
    }();
    return *provider;
  }

  void reset(Answer answer) {
    std::lock_guard guard(lock_);
    answer_ = std::move(answer);
    calls_.clear();
    start_ = nullptr;
    poll_ = nullptr;
    polls_ = 0;
    client_states_.clear();
    repository_token_.clear();
    user_info_ = nullptr;
    user_info_requests_.clear();
    user_id_ = nullptr;
    user_id_requests_.clear();
    call_ids_.clear();
  }
  // The call identifier each login and user request was made with, in order.
  std::vector<std::string> call_ids() {
    std::lock_guard guard(lock_);
    return call_ids_;
  }
  std::vector<std::string> calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }

  asio::awaitable<TransportResult> exchange_external_token(std::string auth_url, std::string token,
                                                           std::string type) override {
    Answer answer;
    {
      std::lock_guard guard(lock_);
      calls_.push_back(auth_url + " " + type);
      answer = answer_;
    }
    co_return answer(token, type);
  }

  // The interactive login's session: what its start answers, and what each poll answers (by its
  // number, from 1); unset, both fail as not supported.
  using StartAnswer = transport::auth::TransportResult<transport::auth::StartAuthSessionResponse>;
  using PollAnswer = transport::auth::TransportResult<std::optional<transport::auth::AuthUserToken>>;
  void script_session(std::function<StartAnswer()> start, std::function<PollAnswer(int poll)> poll) {
    std::lock_guard guard(lock_);
    start_ = std::move(start);
    poll_ = std::move(poll);
    polls_ = 0;
    client_states_.clear();
  }
  int polls() {
    std::lock_guard guard(lock_);
    return polls_;
  }
  // The client state of the start and of each poll, in order.
  std::vector<std::string> client_states() {
    std::lock_guard guard(lock_);
    return client_states_;
  }

  asio::awaitable<StartAnswer> start_auth_session(std::string, std::string client_state,
                                                  std::string call_id) override {
    std::function<StartAnswer()> start;
    {
      std::lock_guard guard(lock_);
      call_ids_.push_back(std::move(call_id));
      client_states_.push_back(client_state);
      start = start_;
    }
    if (!start) co_return unsupported();
    co_return start();
  }
  asio::awaitable<PollAnswer> get_auth_session(std::string, std::string client_state, std::string,
                                               std::string call_id) override {
    std::function<PollAnswer(int)> poll;
    int number = 0;
    {
      std::lock_guard guard(lock_);
      call_ids_.push_back(std::move(call_id));
      client_states_.push_back(client_state);
      poll = poll_;
      number = ++polls_;
    }
    if (!poll) co_return unsupported();
    co_return poll(number);
  }
  asio::awaitable<transport::auth::TransportResult<void>> refresh_authentication() override {
    co_return unsupported();
  }
  // The repository token every exchange answers (none: not supported), and the user lookup's answer
  // to the ids asked (unset: not supported).
  using UserInfoAnswer = transport::auth::TransportResult<std::vector<transport::auth::UserInfo>>;
  void script_user_info(std::string repository_token, std::function<UserInfoAnswer(std::vector<std::string>)> answer) {
    std::lock_guard guard(lock_);
    repository_token_ = std::move(repository_token);
    user_info_ = std::move(answer);
  }
  // The ids of each user lookup, in order.
  std::vector<std::vector<std::string>> user_info_requests() {
    std::lock_guard guard(lock_);
    return user_info_requests_;
  }

  asio::awaitable<transport::auth::TransportResult<transport::auth::AuthScopedToken>> exchange_repository_token(
      std::string, std::string, base::Id16) override {
    std::string token;
    {
      std::lock_guard guard(lock_);
      token = repository_token_;
    }
    if (token.empty()) co_return unsupported();
    co_return transport::auth::AuthScopedToken{std::move(token), {}, 0};
  }
  asio::awaitable<transport::auth::TransportResult<transport::auth::AuthScopedToken>> exchange_user_token(
      std::string, std::string, std::string) override {
    co_return unsupported();
  }
  asio::awaitable<UserInfoAnswer> get_user_info(std::string, std::string, base::Id16, std::vector<std::string> ids,
                                                std::string call_id) override {
    std::function<UserInfoAnswer(std::vector<std::string>)> answer;
    {
      std::lock_guard guard(lock_);
      call_ids_.push_back(std::move(call_id));
      user_info_requests_.push_back(ids);
      answer = user_info_;
    }
    if (!answer) co_return unsupported();
    co_return answer(std::move(ids));
  }
  // The user-id lookup's answer to the name asked (unset: not supported).
  using UserIdAnswer = transport::auth::TransportResult<std::optional<transport::auth::UserInfo>>;
  void script_user_id(std::function<UserIdAnswer(const std::string& user)> answer) {
    std::lock_guard guard(lock_);
    user_id_ = std::move(answer);
  }
  // The token and the name of each user-id lookup, in order.
  std::vector<std::pair<std::string, std::string>> user_id_requests() {
    std::lock_guard guard(lock_);
    return user_id_requests_;
  }

  asio::awaitable<UserIdAnswer> get_user_id(std::string, std::string token, base::Id16, std::string user,
                                            std::string call_id) override {
    std::function<UserIdAnswer(const std::string&)> answer;
    {
      std::lock_guard guard(lock_);
      call_ids_.push_back(std::move(call_id));
      user_id_requests_.emplace_back(std::move(token), user);
      answer = user_id_;
    }
    if (!answer) co_return unsupported();
    co_return answer(user);
  }

 private:
  static std::unexpected<error_set::Traced<storage::TransportError>> unsupported() {
    return std::unexpected(error_set::new_traced<storage::TransportError>(error_set::NotSupported{"authops-test"}));
  }

  std::mutex lock_;
  Answer answer_;
  std::vector<std::string> calls_;
  std::function<StartAnswer()> start_;
  std::function<PollAnswer(int)> poll_;
  int polls_ = 0;
  std::vector<std::string> client_states_;
  std::string repository_token_;
  std::function<UserInfoAnswer(std::vector<std::string>)> user_info_;
  std::vector<std::vector<std::string>> user_info_requests_;
  std::function<UserIdAnswer(const std::string&)> user_id_;
  std::vector<std::pair<std::string, std::string>> user_id_requests_;
  std::vector<std::string> call_ids_;
};

}  // namespace vesk::api::testing

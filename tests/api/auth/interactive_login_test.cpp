// The interactive login through its export, against a loopback server whose environment names the
// authentication endpoint and a scripted login session: the page handed to the caller or to the
// browser, the polls and their limit, the checks before anything is stored, and what is stored.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "api/auth/auth_host.h"
#include "api/auth/interactive_login.h"
#include "api/connection/loopback_server.h"
#include "credential/token_fixture.h"
#include "credential/token_store_fixture.h"
#include "credential/user_tokens.h"

namespace vesk::api {
namespace {

using credential::testing::run;
using testing::AuthHost;
using testing::ExchangeProvider;
using testing::view;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using StartAnswer = ExchangeProvider::StartAnswer;
using PollAnswer = ExchangeProvider::PollAnswer;

// Serves both as the endpoint the environment names and as the key under which the tests look the
// stored token up again.
const std::string kAuthUrl = "authops-test://auth.example/login";
const std::string kLoginPage = "https://auth.example/page?code=42";

std::string login_user_token(std::string_view subject, std::string_view audience) {
  return credential::testing::make_token(fmt::format(
      R"({{"iss":"{}","sub":"{}","name":"Name {}","preferred_username":"pref-{}","exp":4102444800,"aud":["{}"]}})",
      audience, subject, subject, subject, audience));
}

StartAnswer started() { return transport::auth::StartAuthSessionResponse{"session-7", kLoginPage}; }

// The user id is fixed, so a lookup after a login asks for "u-1" too. Without a second argument
// the answer carries no refresh token.
PollAnswer token_for(std::string token, std::optional<std::string> refresh = std::nullopt) {
  transport::auth::AuthUserToken answer;
  answer.token = std::move(token);
  answer.user_id = "u-1";
  answer.refresh_token = std::move(refresh);
  return std::optional<transport::auth::AuthUserToken>(std::move(answer));
}

// The poll itself succeeded but holds an empty optional, which is how a pending session differs
// from the error of `unreachable`.
PollAnswer not_yet() { return std::optional<transport::auth::AuthUserToken>(); }

std::unexpected<error_set::Traced<storage::TransportError>> unreachable() {
  return std::unexpected(error_set::new_traced<storage::TransportError>(error_set::Disconnected{}));
}

class InteractiveLogin : public credential::testing::TokenStoreTest {
 protected:
  // The provider is a single instance shared by the tests, so it is reset before each one. The
  // default opener returns an empty optional, meaning the page was opened.
  InteractiveLogin() {
    ExchangeProvider::instance().reset(nullptr);
    server_.environment_auth_url = kAuthUrl;
    use_browser([](const std::string&) { return std::optional<std::string>(); });
  }
  // The installed hook captures `this`, so it has to be replaced while the fixture's members still
  // exist; this body runs before they are destroyed.
  ~InteractiveLogin() override { set_interactive_login_hooks(InteractiveLoginHooks{}); }

  // An opener reports failure by returning a text, and success by returning nothing. The 30 is the
  // limit on polls that the "never completed" case counts, and the one-millisecond interval keeps
  // that case short.
  void use_browser(BrowserOpener opener) {
    set_interactive_login_hooks(InteractiveLoginHooks{
        [this, opener](const std::string& url) {
          {
            // The lock covers only the recording and is released before the opener runs, so an
            // opener may call `opened` without blocking on a mutex its own thread holds.
            std::lock_guard guard(lock_);
            opened_.push_back(url);
          }
          return opener(url);
        },
        std::chrono::milliseconds(1), 30});
  }
  std::vector<std::string> opened() {
    std::lock_guard guard(lock_);
    return opened_;
  }

  int32_t login(AuthHost& host, bool no_browser, const std::string& call_id = "") {
    // Kept in a local so that the text behind `args.remote_url` lives until the call has returned.
    const std::string remote = server_.url();
    VeskCommonArgs common{};
    common.call_id = view(call_id);
    VeskAuthLoginInteractiveArgs args{};
    args.remote_url = view(remote);
    args.no_browser = no_browser ? 1 : 0;
    return vesk_auth_login_interactive(&common, &args, &host, &AuthHost::callback);
  }

  // The token is meant for the host of the remote URL.
  std::string good_token() const { return login_user_token("u-1", "127.0.0.1"); }

  testing::LoopbackServer server_;
  std::mutex lock_;
  std::vector<std::string> opened_;
};

TEST_F(InteractiveLogin, WithoutBrowserThePageGoesToTheCallerAndTheTokenIsStoredOnceTheSessionYieldsIt) {
  const std::string token = good_token();
  // Polls count from 1, so 1 and 2 find the session pending and 3 brings the token. The lambda
  // refers to `token`, which therefore has to outlive the login.
  ExchangeProvider::instance().script_session(started, [&](int poll) {
    return poll < 3 ? not_yet() : token_for(token, "refresh-secret");
  });
  AuthHost host;
  ASSERT_EQ(login(host, true), 0) << host.result_text();

  // The page is the only data event: the stored identity is not reported back.
  const auto events = host.data_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, 7u);
  EXPECT_EQ(events[0].texts[0], kLoginPage);
  EXPECT_TRUE(opened().empty());

  EXPECT_EQ(ExchangeProvider::instance().polls(), 3);
  const auto states = ExchangeProvider::instance().client_states();
  // One state from the start and one from each of the three polls make four.
  ASSERT_EQ(states.size(), 4u);
  EXPECT_EQ(states[0].size(), 36u);
  for (const auto& state : states) EXPECT_EQ(state, states[0]) << "one client state per login";

  const auto record = run(credential::load_user_token(kAuthUrl, "u-1"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->token, token);
  // The field has to be in the file while its value must not be readable there, so the name is
  // searched for as well as the plain secret.
  EXPECT_THAT(token_file_text(), HasSubstr("refresh_token"));
  EXPECT_EQ(token_file_text().find("refresh-secret"), std::string::npos);
}

TEST_F(InteractiveLogin, TheStartAndEveryPollCarryTheCallsIdentifier) {
  const std::string token = good_token();
  ExchangeProvider::instance().script_session(started, [&](int poll) {
    return poll < 2 ? not_yet() : token_for(token, "refresh-secret");
  });
  AuthHost host;
  ASSERT_EQ(login(host, true, "call-login-7"), 0) << host.result_text();
  // One start and two polls give three entries, the second poll being the one that brings the
  // token.
  EXPECT_THAT(ExchangeProvider::instance().call_ids(), ElementsAre("call-login-7", "call-login-7", "call-login-7"));
}

TEST_F(InteractiveLogin, TheBrowserGetsThePageWhenOneMayBeOpened) {
  const std::string token = good_token();
  // The first poll already brings the token, and it comes without a refresh token, so this also
  // shows that a login is stored without one.
  ExchangeProvider::instance().script_session(started, [&](int) { return token_for(token); });
  AuthHost host;
  ASSERT_EQ(login(host, false), 0) << host.result_text();
  EXPECT_EQ(opened(), std::vector<std::string>{kLoginPage});
  EXPECT_TRUE(host.data_events().empty());
  EXPECT_TRUE(run(credential::load_user_token(kAuthUrl, "u-1")));
}

// The number of polls tells how far each login got: 0 when it stopped before polling, 30 when it
// ran into the limit, 1 when the first answer ended it. The rows share one store, which works
// because no row may leave a token behind.
TEST_F(InteractiveLogin, FailuresStoreNothing) {
  struct Case {
    const char* name;
    std::string auth_url;  // what the environment names
    std::function<PollAnswer(int)> poll;
    bool browser_fails;
    int polls;  // made before the failure
    int32_t code;
    const char* message;
  };
  const std::string wrong_audience = login_user_token("u-1", "elsewhere.example");
  const Case cases[] = {
      {"no endpoint", "", [](int) { return not_yet(); }, false, 0, -1, "No authentication configured on server"},
      {"browser fails", kAuthUrl, [](int) { return not_yet(); }, true, 0, -1, "opening authentication URL"},
      {"never completed", kAuthUrl, [](int) { return not_yet(); }, false, 30, -1, "Timeout"},
      // A failed poll keeps its kind and ends the login at once.
      {"poll fails", kAuthUrl, [](int) -> PollAnswer { return unreachable(); }, false, 1, 6, "Disconnected"},
      {"token for another host", kAuthUrl, [&](int) { return token_for(wrong_audience); }, false, 1, -1,
       "verifying JWT usage for remote"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.environment_auth_url = c.auth_url;
    // Scripting anew for each row also has to restart the poll count, since the expected numbers
    // are per row and not running totals.
    ExchangeProvider::instance().script_session(started, c.poll);
    if (c.browser_fails) {
      use_browser([](const std::string&) { return std::optional<std::string>("no display"); });
    } else {
      // Installed again for each row, or the failing opener of "browser fails" would stay in place
      // for the rows after it.
      use_browser([](const std::string&) { return std::optional<std::string>(); });
    }
    AuthHost host;
    EXPECT_EQ(login(host, false), c.code);
    EXPECT_THAT(host.result_text(), HasSubstr(c.message));
    EXPECT_EQ(ExchangeProvider::instance().polls(), c.polls);
    EXPECT_TRUE(host.data_events().empty());
    EXPECT_FALSE(run(credential::load_user_token(kAuthUrl, "u-1")));
  }
}

TEST(OpenUrlInBrowser, OnlyWebAddressesAreHandedToTheOpener) {
  // A local file, something shaped like a command option, a bare path, a script address and the
  // empty string must all get the same refusal.
  for (const char* url : {"file:///etc/passwd", "--help", "/bin/sh", "javascript:alert(1)", ""}) {
    EXPECT_EQ(open_url_in_browser(url), std::optional<std::string>("not a web address")) << url;
  }
}

}  // namespace
}  // namespace vesk::api

// The authentication operations through their exports, against a token store of its own per test
// and a scripted external-token exchange: what a login stores and refuses, what the listing reports,
// which keys a logout removes, and which users the local lookups report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/core.h>

#include "api/auth/auth_host.h"
#include "api/connection/loopback_server.h"
#include "api/context/execution_context.h"
#include "api/relay/relay_report.h"
#include "base/runtime/runtime.h"
#include "base/runtime/task_context.h"
#include "credential/token_fixture.h"
#include "credential/token_store_fixture.h"
#include "credential/user_tokens.h"
#include "revision/repository/remote_connection.h"
#include "storage/write/support/memory_store.h"
#include "transport/connection/connection_cache.h"
#include "api/support/frame_hooks.h"

namespace vesk::api {
namespace {

using credential::testing::forget_cached_state;
using credential::testing::run;
using testing::AuthHost;
using testing::ExchangeProvider;
using testing::view;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Triple = std::tuple<std::string, std::string, std::string>;

// Thirty-two hex digits, the text length of a 16-byte id. As the last segment of a stored key the
// listing reports it as the repository, not as part of the remote.
constexpr std::string_view kHex = "0123456789abcdef0123456789abcdef";

// A user token for `subject` from `issuer`, meant for `audience`, expiring in 2100.
std::string user_token(std::string_view subject, std::string_view audience = "auth.example",
                       std::string_view preferred = "") {
  // The fragment carries its own trailing comma, so the JSON stays valid whether it is there or
  // not. Without `preferred` the claim is absent rather than empty, which lets tests tell the
  // preferred name from the plain one: user_token("u-1", "auth.example", "ann") has both "Name
  // u-1" and "ann".
  std::string preferred_claim = preferred.empty() ? "" : fmt::format(R"("preferred_username":"{}",)", preferred);
  // The doubled braces are fmt escapes for literal ones. Issuer and audience are the same text, so
  // passing another audience changes both. The expiry is in seconds here, while the events report
  // it in milliseconds: 4102444800 becomes 4102444800000.
  return credential::testing::make_token(fmt::format(
      R"({{"iss":"{}","sub":"{}","name":"Name {}",{}"exp":4102444800,"aud":["{}"]}})", audience, subject, subject,
      preferred_claim, audience));
}

// A successful exchange with the given tokens. The struct converts to the result type on return;
// std::nullopt means that the service handed out no refresh token.
transport::auth::TransportResult<transport::auth::AuthUserToken> answer_with(std::string token,
                                                                           std::optional<std::string> refresh) {
  transport::auth::AuthUserToken answer;
  answer.token = std::move(token);
  answer.refresh_token = std::move(refresh);
  return answer;
}

// Base of the fixtures in this file. The helpers build the C records of an export, make the call
// and collect its events in `host_`. That host accumulates over a whole test, so tests that make
// several calls and check each one's events use a fresh AuthHost per call.
class AuthOperations : public credential::testing::TokenStoreTest {
 protected:
  // The provider is one instance for the whole process, so its script and recorded calls outlive a
  // test. Resetting it before each test body drops them, including lambdas that refer to locals of
  // an earlier test. Until a test scripts something else, an exchange is refused.
  AuthOperations() {
    ExchangeProvider::instance().reset([](const std::string&, const std::string&) {
      return std::unexpected(error_set::new_traced<storage::TransportError>(error_set::NotAuthorized{}));
    });
  }

  // The scheme selects the scripted provider, and the host is what a token's audience is checked
  // against, hence the "auth.example" default of user_token.
  const std::string auth_url_ = "authops-test://auth.example/login";
  std::string repository_;  // no repository unless a test makes one
  AuthHost host_;

  // The records hold views into the strings passed in, not copies. The strings must therefore live
  // until the export returns, which the reference parameters and the `repository_` member ensure,
  // even for the defaulted `remote`.
  int32_t login_with_token(const std::string& token, const std::string& type, const std::string& auth_url,
                           const std::string& remote = "") {
    const VeskCommonArgs common = testing::common_for(repository_);
    VeskAuthLoginWithTokenArgs args{};
    args.remote_url = view(remote);
    args.auth_url = view(auth_url);
    args.token = view(token);
    args.token_kind = view(type);
    return vesk_auth_login_with_token(&common, &args, &host_, &AuthHost::callback);
  }
  int32_t list(bool include_tokens) {
    const VeskCommonArgs common = testing::common_for(repository_);
    VeskAuthListArgs args{};
    args.list_flag = include_tokens ? 1 : 0;
    return vesk_auth_list(&common, &args, &host_, &AuthHost::callback);
  }
  int32_t logout(const std::string& endpoint, const std::string& repository, const std::string& user) {
    const VeskCommonArgs common = testing::common_for(repository_);
    // Positional initialisation: the order endpoint, repository, user has to match the field order
    // of the record. All three are the same type, so the compiler would not notice a swap.
    VeskAuthLogoutArgs args{view(endpoint), view(repository), view(user)};
    return vesk_auth_logout(&common, &args, &host_, &AuthHost::callback);
  }
  int32_t local_user_info(const std::string& endpoint, const std::vector<std::string>& ids, bool detailed) {
    const VeskCommonArgs common = testing::common_for(repository_);
    // Built completely before its data pointer is taken below, because a later push_back could
    // move the elements. An empty list is passed as a null pointer with length zero.
    std::vector<VeskStringView> views;
    for (const auto& id : ids) views.push_back(view(id));
    VeskAuthLocalUserInfoArgs args{};
    args.lookup_text = view(endpoint);
    args.user_ids = VeskStringViewArray{views.empty() ? nullptr : views.data(), views.size()};
    args.local_flag = detailed ? 1 : 0;
    return vesk_auth_local_user_info(&common, &args, &host_, &AuthHost::callback);
  }

  // (remote, repository, user) of every listed identity, in listing order.
  std::vector<Triple> listed() {
    // A host of its own keeps the listing's events out of `host_`, so a test can call this and
    // still check the events of the call it is about. The zeroed arguments leave the token texts
    // out.
    AuthHost host;
    const VeskCommonArgs common{};
    VeskAuthListArgs args{};
    // EXPECT rather than ASSERT, since an ASSERT needs a function returning void. If the listing
    // fails, the test is marked as failed and the result holds whatever events arrived.
    EXPECT_EQ(vesk_auth_list(&common, &args, &host, &AuthHost::callback), 0);
    std::vector<Triple> out;
    for (const auto& seen : host.data_events()) out.emplace_back(seen.texts[0], seen.texts[1], seen.texts[2]);
    return out;
  }
  // Writes straight to the store under exactly `key`, without a login and its checks, so a test
  // can store a key or token that a login would refuse. An empty `token` stands for a fresh one
  // made for `user`. A failed ASSERT here leaves this helper only; the calling test goes on.
  void store(const std::string& key, const std::string& user, const std::string& token = "") {
    ASSERT_TRUE(run(credential::store_user_token(key, user, token.empty() ? user_token(user) : token, {"auth.example"})));
  }
};

// A token of type "vesk" is taken as it is: its audience must name the host of the auth URL, and
// it is stored under the full URL for the subject it carries. "u-1" is found in the store although
// no argument names it.
TEST_F(AuthOperations, OwnTokenIsCheckedAgainstTheAuthUrlHostAndStoredUnderIt) {
  struct Case {
    std::string token;
    int32_t code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {user_token("u-1"), 0, ""},
      {user_token("u-1", "elsewhere.test"), -1, "verifying JWT usage for remote"},
      {"not-a-token", -1, "decoding token"},
  };
  for (const auto& c : cases) {
    // The cases share one store directory, so both the state in memory and the files have to go.
    // Otherwise the token of the first case would still be listed when the refused ones expect an
    // empty store.
    forget_cached_state();
    std::filesystem::remove_all(auth_dir());
    AuthHost host;
    const VeskCommonArgs common{};
    VeskAuthLoginWithTokenArgs args{};
    args.auth_url = view(auth_url_);
    args.token = view(c.token);
    args.token_kind = view(std::string("vesk"));
    const std::string type = "vesk";
    args.token_kind = view(type);
    EXPECT_EQ(vesk_auth_login_with_token(&common, &args, &host, &AuthHost::callback), c.code) << c.message;
    EXPECT_TRUE(host.data_events().empty());
    const auto stored = run(credential::list_identities(auth_url_));
    if (c.code == 0) {
      EXPECT_THAT(stored, ElementsAre("u-1"));
      const auto record = run(credential::load_user_token(auth_url_, "u-1"));
      ASSERT_TRUE(record);
      EXPECT_EQ(record->token, c.token);
    } else {
      EXPECT_THAT(host.result_text(), HasSubstr(c.message));
      EXPECT_TRUE(stored.empty());
    }
    // Holds for the refused tokens too: a bad token of the own type is not passed on to the
    // exchange as a second attempt.
    EXPECT_TRUE(ExchangeProvider::instance().calls().empty());
  }
}

TEST_F(AuthOperations, AnyOtherTokenTypeIsExchangedAndStoredWithItsRefreshToken) {
  const std::string exchanged = user_token("u-7");
  // The lambda refers to the local `exchanged`, so it must not be called after this test. The
  // provider keeps it until the next reset.
  ExchangeProvider::instance().reset([&](const std::string& token, const std::string&) {
    EXPECT_EQ(token, "external-token");
    return answer_with(exchanged, "refresh-secret");
  });
  // The own type is matched exactly. A capital letter, a trailing space or an empty text already
  // makes it a foreign type that goes through the exchange.
  for (const std::string type : {"Vesk", "vesk ", "", "sso"}) {
    EXPECT_EQ(login_with_token("external-token", type, auth_url_), 0) << '"' << type << '"';
  }
  // The provider records the URL, a space and the type, so the empty type shows as a trailing
  // space. The types arrive unchanged, neither trimmed nor lowercased.
  EXPECT_THAT(ExchangeProvider::instance().calls(),
              ElementsAre(auth_url_ + " Vesk", auth_url_ + " vesk ", auth_url_ + " ", auth_url_ + " sso"));
  const auto record = run(credential::load_user_token(auth_url_, "u-7"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->token, exchanged);
  // The file must have a field for the refresh token, but its value must not be readable there as
  // plain text. The external token must not show up at all, since only the exchanged one is kept.
  const std::string file = token_file_text();
  EXPECT_THAT(file, HasSubstr("refresh_token"));
  EXPECT_EQ(file.find("refresh-secret"), std::string::npos);
  EXPECT_EQ(file.find("external-token"), std::string::npos);
}

TEST_F(AuthOperations, FailedExchangesStoreNothing) {
  struct Case {
    std::string auth_url;
    ExchangeProvider::Answer answer;
    int32_t code;
    std::string message;
  };
  // The four ways to fail: the service refuses, it answers with something that is no token, it
  // answers with a token for another host, or no provider exists for the scheme. The second and
  // third show that an exchanged token gets the same scrutiny as one handed in directly. The last
  // case has no answer function because the exchange is not reached.
  const std::vector<Case> cases = {
      {auth_url_,
       [](const std::string&, const std::string&) {
         return std::unexpected(error_set::new_traced<storage::TransportError>(error_set::NotAuthorized{}));
       },
       7, ""},  // a refusal keeps its kind and its own text
      {auth_url_, [](const std::string&, const std::string&) { return answer_with("garbage", std::nullopt); }, -1,
       "Invalid token"},
      {auth_url_,
       [](const std::string&, const std::string&) { return answer_with(user_token("u-1", "elsewhere.test"), "r"); },
       -1, "verifying JWT usage for remote"},
      {"nowhere-scheme://auth.example", nullptr, -1, "finding authentication handler"},
  };
  for (const auto& c : cases) {
    ExchangeProvider::instance().reset(c.answer);
    AuthHost host;
    const VeskCommonArgs common{};
    const std::string token = "external-token";
    const std::string type = "sso";
    VeskAuthLoginWithTokenArgs args{};
    args.auth_url = view(c.auth_url);
    args.token = view(token);
    args.token_kind = view(type);
    EXPECT_EQ(vesk_auth_login_with_token(&common, &args, &host, &AuthHost::callback), c.code) << c.message;
    // An empty expected message matches any text, so for the refusal only the code is checked.
    EXPECT_THAT(host.result_text(), HasSubstr(c.message));
    // No cleanup is needed between the cases, because each one has to leave the store empty. A
    // token left by one case would fail this check in that same case.
    EXPECT_TRUE(listed().empty()) << c.message;
  }
}

// No repository, remote or auth URL is given, while the token itself is a valid one. The missing
// URL is thus the only thing that can fail, and the absent file shows that nothing was written
// first.
TEST_F(AuthOperations, LoginWithoutAnyRemoteFailsBeforeTouchingTheStore) {
  EXPECT_EQ(login_with_token(user_token("u-1"), "vesk", ""), -1);
  EXPECT_THAT(host_.result_text(), HasSubstr("parsing remote URL"));
  EXPECT_FALSE(std::filesystem::exists(token_file()));
}

TEST_F(AuthOperations, ListReportsEveryStoredTokenWithItsKeySplit) {
  const std::string remote = "https://auth.example";
  store(remote, "u-1", user_token("u-1"));
  store(remote, "u-2");
  store(remote + "/" + std::string(kHex), "u-1");
  store(remote + "/zub-project", "u-3");
  store(remote + "/other", "u-4");
  // A key is split at its last segment only if that segment looks like a repository: the 32 hex
  // digits and "zub-project" move to the second field, while "/other" stays in the remote. The
  // entries come in the order they were stored, not sorted, as "zub-project" stands before
  // "other".
  EXPECT_THAT(listed(), ElementsAre(Triple{remote, "", "u-1"}, Triple{remote, "", "u-2"},
                                    Triple{remote, std::string(kHex), "u-1"}, Triple{remote, "zub-project", "u-3"},
                                    Triple{remote + "/other", "", "u-4"}));

  // Both listings report the same five entries. The flag decides only whether the last text holds
  // the token or stays empty.
  for (const bool include_tokens : {false, true}) {
    AuthHost host;
    const VeskCommonArgs common{};
    VeskAuthListArgs args{};
    args.list_flag = include_tokens ? 1 : 0;
    ASSERT_EQ(vesk_auth_list(&common, &args, &host, &AuthHost::callback), 0);
    const auto events = host.data_events();
    // Has to stop the test on a mismatch, because the lines below index into the events.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].type, 10u);
    EXPECT_EQ(events[0].expires_at, 4102444800000u);
    EXPECT_EQ(events[0].texts[3], "auth.example, auth.example");
    EXPECT_EQ(events[0].texts[4], include_tokens ? user_token("u-1") : "");
  }
}

// An empty store is a success without events. A stored text that cannot be decoded is still
// listed, with expiry 0 and the raw text as its token, so one bad entry does not hide itself or
// fail the call.
TEST_F(AuthOperations, ListOfAnEmptyOrUnreadableTokenReportsWhatItCan) {
  EXPECT_EQ(list(true), 0);
  EXPECT_TRUE(host_.data_events().empty());

  store("https://auth.example", "u-1", "not-a-jwt");
  AuthHost host;
  const VeskCommonArgs common{};
  VeskAuthListArgs args{.list_flag = 1, .padding0 = {}};
  ASSERT_EQ(vesk_auth_list(&common, &args, &host, &AuthHost::callback), 0);
  const auto events = host.data_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].expires_at, 0u);
  EXPECT_EQ(events[0].texts[4], "not-a-jwt");
}

TEST_F(AuthOperations, ClearEmptiesTheStoreEvenWhenItWasNeverLoaded) {
  store("https://auth.example", "u-1");
  // Drops what the store call left in memory, so the clear starts with nothing loaded and has to
  // deal with the file itself.
  forget_cached_state();
  const VeskCommonArgs common{};
  VeskAuthClearArgs args{};
  EXPECT_EQ(vesk_auth_clear(&common, &args, &host_, &AuthHost::callback), 0);
  EXPECT_TRUE(host_.data_events().empty());
  EXPECT_TRUE(listed().empty());
  // The first listing could be answered from memory. Forgetting that state again makes the second
  // one read what is on disk.
  forget_cached_state();
  EXPECT_TRUE(listed().empty());
}

TEST_F(AuthOperations, LogoutRemovesTheKeysOfItsMode) {
  const std::string remote = "https://auth.example";
  const std::string scoped = remote + "/" + std::string(kHex);
  struct Case {
    std::string endpoint;
    std::string repository;
    std::string user;
    std::vector<Triple> left;
  };
  // Endpoint alone removes the endpoint's key and its repository keys for all users. The second
  // case shows that trailing slashes do not matter and that a repository without a user is
  // ignored. With a user, only that user goes from those keys; with a repository as well, only the
  // entry under that one key goes, leaving six of the seven. Neither "…examplex", which merely
  // shares the prefix, nor "/other", which is no repository key, is touched.
  const std::vector<Case> cases = {
      {remote, "", "", {{remote + "x", "", "u-1"}, {remote + "/other", "", "u-1"}}},
      {remote + "//", "ignored", "", {{remote + "x", "", "u-1"}, {remote + "/other", "", "u-1"}}},
      {remote + "/",
       "",
       "u-1",
       {{remote, "", "u-2"}, {remote, "zub-project", "u-2"}, {remote + "x", "", "u-1"}, {remote + "/other", "", "u-1"}}},
      {remote,
       std::string(kHex),
       "u-1",
       {{remote, "", "u-1"},
        {remote, "", "u-2"},
        {remote, "zub-project", "u-1"},
        {remote, "zub-project", "u-2"},
        {remote + "x", "", "u-1"},
        {remote + "/other", "", "u-1"}}},
  };
  // Each case needs the same seven entries, so the store is emptied and filled again. The order of
  // the store calls matters, because `left` is compared in listing order.
  for (const auto& c : cases) {
    forget_cached_state();
    std::filesystem::remove_all(auth_dir());
    store(remote, "u-1");
    store(remote, "u-2");
    store(scoped, "u-1");
    store(remote + "/zub-project", "u-1");
    store(remote + "/zub-project", "u-2");
    store(remote + "x", "u-1");
    store(remote + "/other", "u-1");
    EXPECT_EQ(logout(c.endpoint, c.repository, c.user), 0) << c.endpoint << " " << c.user;
    EXPECT_EQ(listed(), c.left) << c.endpoint << " " << c.user;
    // Repeats the comparison after a reload, which catches a removal that changed only the state
    // in memory.
    forget_cached_state();
    EXPECT_EQ(listed(), c.left) << "as read back from the file";
  }
}

TEST_F(AuthOperations, LogoutOfAnUnknownUserWritesNothing) {
  store("https://auth.example", "u-1");
  const std::string before = token_file_text();
  // Equal contents alone would also pass if the file were rewritten with the same bytes. The
  // modification time shows that no write took place.
  const auto written = std::filesystem::last_write_time(token_file());
  EXPECT_EQ(logout("https://auth.example", "", "nobody"), 0);
  EXPECT_EQ(token_file_text(), before);
  EXPECT_EQ(std::filesystem::last_write_time(token_file()), written);
}

// Neither an endpoint nor a repository to find one through is given, so both calls fail with the
// same message. In particular, an empty logout does not mean logging out everywhere.
TEST_F(AuthOperations, LogoutAndLocalUserInfoNeedAnEndpoint) {
  EXPECT_EQ(logout("", "", ""), -1);
  EXPECT_EQ(host_.result_text(), "No auth endpoint available");
  AuthHost host;
  const VeskCommonArgs common{};
  VeskAuthLocalUserInfoArgs args{};
  EXPECT_EQ(vesk_auth_local_user_info(&common, &args, &host, &AuthHost::callback), -1);
  EXPECT_EQ(host.result_text(), "No auth endpoint available");
}

TEST_F(AuthOperations, LocalUserInfoReportsStoredUsersAndFallsBackToTheId) {
  const std::string endpoint = "https://auth.example";
  store(endpoint, "u-1", user_token("u-1", "auth.example", "ann"));
  store(endpoint, "u-2");
  struct Case {
    std::vector<std::string> ids;
    bool detailed;
    std::vector<uint32_t> types;
    std::vector<std::vector<std::string>> texts;
  };
  // Type 8 carries id and name, type 9 adds the token and the preferred name. A "ghost" without a
  // token gets type 8 with its id as the name, even when details are asked for. Without ids a
  // single event comes for "u-1", although "u-2" is stored too, and it shows the preferred name
  // "ann", not "Name u-1".
  const std::vector<Case> cases = {
      {{"u-2", "ghost"}, false, {8, 8}, {{"u-2", "Name u-2"}, {"ghost", "ghost"}}},
      {{"u-1", "ghost"}, true, {9, 8}, {{"u-1", "Name u-1", user_token("u-1", "auth.example", "ann"), "ann"},
                                        {"ghost", "ghost"}}},
      {{}, false, {8}, {{"u-1", "ann"}}},
  };
  for (const auto& c : cases) {
    AuthHost host;
    const VeskCommonArgs common{};
    std::vector<VeskStringView> views;
    for (const auto& id : c.ids) views.push_back(view(id));
    VeskAuthLocalUserInfoArgs args{};
    args.lookup_text = view(endpoint);
    args.user_ids = VeskStringViewArray{views.data(), views.size()};
    args.local_flag = c.detailed ? 1 : 0;
    ASSERT_EQ(vesk_auth_local_user_info(&common, &args, &host, &AuthHost::callback), 0);
    const auto events = host.data_events();
    // Guards the loop below, which indexes the expected lists by the position of the event.
    ASSERT_EQ(events.size(), c.types.size());
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].type, c.types[i]);
      EXPECT_EQ(events[i].texts, c.texts[i]);
      if (events[i].type == 9) {
        EXPECT_EQ(events[i].expires_at, 4102444800000u);
        EXPECT_EQ(events[i].service_account, 0);
      }
    }
  }
  // An endpoint with no stored user is no error: the call succeeds and reports nothing.
  EXPECT_EQ(local_user_info("https://nobody.example", {}, false), 0);
  EXPECT_TRUE(host_.data_events().empty());
}

TEST_F(AuthOperations, UserInfoWithoutIdsIsTheLocalLookupOfTheRepositoryEndpoint) {
  VeskLogConfig config{};
  ASSERT_EQ(vesk_log_configure(&config), 0);
  std::filesystem::create_directories(temp_.path() / "tree" / ".vesk");
  // An empty configuration makes this a repository without a remote, so no endpoint can be derived
  // from it.
  temp_.write("tree/.vesk/config.toml", "");
  const std::string someone = "someone";
  const VeskStringView ids[] = {view(someone)};
  struct Case {
    const char* name;
    std::string repository;
    VeskStringViewArray user_ids;
    int32_t code;
    std::string message;
    bool command_logged;
  };
  // The array counts as empty when its length is zero or its data pointer is null, so {nullptr, 1}
  // takes the local path. The path decides the error: the same missing directory gives "No auth
  // endpoint available" without ids, but code 45 with them.
  const Case cases[] = {
      // Without ids the call needs no repository and is no logged command.
      {"repository without remote", (temp_.path() / "tree").string(), {}, -1, "No auth endpoint available", false},
      {"no repository", (temp_.path() / "missing").string(), {}, -1, "No auth endpoint available", false},
      {"ids, null data", (temp_.path() / "missing").string(), {nullptr, 1}, -1, "No auth endpoint available", false},
      // With ids it is a command on the repository.
      {"ids, no repository", (temp_.path() / "missing").string(), {ids, 1}, 45, "Repository not found", false},
      {"ids, repository", (temp_.path() / "tree").string(), {ids, 1}, -1, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuthHost host;
    const VeskCommonArgs common = testing::common_for(c.repository);
    VeskAuthUserInfoArgs args{};
    args.user_ids = c.user_ids;
    EXPECT_EQ(vesk_auth_user_info(&common, &args, &host, &AuthHost::callback), c.code);
    // An empty expected message is a prefix of every text, so the last case checks only the code
    // and the log line.
    EXPECT_THAT(host.result_text(), ::testing::StartsWith(c.message));
    const auto logs = host.log_messages();
    const bool logged =
        std::ranges::any_of(logs, [](const std::string& m) { return m.starts_with("Executing command"); });
    EXPECT_EQ(logged, c.command_logged);
  }
  vesk_log_configure(&config);
}

// The connection of a repository whose server's environment authenticates at `auth_url`.
class AuthConnection final : public revision::RemoteConnection {
 public:
  // Stands in for the connection to a server. The part that matters to these tests is `auth_url`,
  // which tells the caller where to authenticate; sessions are served from one in-memory store
  // shared by all of them.
  explicit AuthConnection(std::string auth_url) : auth_url_(std::move(auth_url)) {}
  storage::Task<storage::TransportResult<storage::StorageSession>> start_session(std::string, base::Id16) override {
    co_return storage::StorageSession{storage_, 1};
  }
  void begin_call(base::Id16, std::string) override {}
  revision::ConnectionTarget target() const override { return {"grpc://server.example", {}, 0}; }
  std::string auth_url() const override { return auth_url_; }

 private:
  std::string auth_url_;
  std::shared_ptr<storage::testing::MemoryRemote> storage_ = std::make_shared<storage::testing::MemoryRemote>();
};

// Adds a repository on disk with a remote and replaces the way connections are opened, so that no
// server is needed. The opener is a static function without access to the fixture, hence the held
// connection and the last setting live in function-local statics that outlast a test and are set
// up anew by each one that relies on them.
class RemoteUserInfo : public AuthOperations {
 protected:
  void SetUp() override {
    // Set in the base class member, so the inherited helpers also work on this repository.
    repository_ = (temp_.path() / "tree").string();
    std::filesystem::create_directories(temp_.path() / "tree" / ".vesk");
    temp_.write("tree/.vesk/id", std::string(16, '\x2a'));
    temp_.write("tree/.vesk/instance", std::string(16, '\x17'));
    temp_.write("tree/.vesk/config.toml", "remote_url = \"grpc://server.example\"\n");
    connection() = std::make_shared<AuthConnection>(auth_url_);
    revision::set_connection_opener(&open);
  }
  void TearDown() override {
    // The opener applies to the whole process, so it must be put back, or tests of other fixtures
    // would get the connection of this one.
    testing::restore_frame_connection_opener();
    connection() = nullptr;
  }

  // `identity` is the user the call speaks for, and `ids` are the users asked about. Tests compare
  // the two to see which ids are answered locally.
  int32_t user_info(AuthHost& host, const std::vector<std::string>& ids, const std::string& identity = "me",
                    const std::string& call_id = "") {
    VeskCommonArgs common = testing::common_for(repository_);
    common.identity = view(identity);
    common.call_id = view(call_id);
    std::vector<VeskStringView> views;
    for (const auto& id : ids) views.push_back(view(id));
    VeskAuthUserInfoArgs args{};
    args.user_ids = VeskStringViewArray{views.data(), views.size()};
    return vesk_auth_user_info(&common, &args, &host, &AuthHost::callback);
  }
  // (user id, display name) of every user information event.
  static std::vector<std::pair<std::string, std::string>> users(AuthHost& host) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& seen : host.data_events()) {
      if (seen.type == VESK_EVENT_AUTH_USER_INFO) out.emplace_back(seen.texts[0], seen.texts[1]);
    }
    return out;
  }
  // The service answers every id it is asked with "Name <id>".
  static void answer_all() {
    // Two steps are scripted, because a lookup first exchanges the caller's token for a repository
    // token and then asks with that. If the first argument were empty, the exchange would fail as
    // not supported and the lambda would not run.
    ExchangeProvider::instance().script_user_info(user_token("repo", "auth.example"), [](std::vector<std::string> ids) {
      std::vector<transport::auth::UserInfo> answer;
      for (auto& id : ids) answer.push_back({id, "Name " + id});
      return ExchangeProvider::UserInfoAnswer(std::move(answer));
    });
  }

  static std::shared_ptr<revision::RemoteConnection>& connection() {
    static std::shared_ptr<revision::RemoteConnection> held;
    return held;
  }
  // The connection setting of the last connection opened.
  static uint32_t& opened_setting() {
    static uint32_t setting = 0;
    return setting;
  }
  static storage::Task<revision::ConnectOutcome> open(revision::ConnectionTarget target, base::Id16) {
    // Recorded before the null check, so the setting is known even for an attempt that fails.
    opened_setting() = target.connection_setting;
    // A null connection plays the unreachable server. Tests go offline by setting connection() to
    // nullptr.
    if (connection() == nullptr) {
      co_return std::unexpected(error_set::new_traced<storage::TransportError>(error_set::Disconnected{}));
    }
    co_return connection();
  }
};

// Without an explicit endpoint, the one the repository's server names is found through a connection
// opened with the call's connection setting, as every connection of the call is.
TEST_F(RemoteUserInfo, TheEndpointOfTheServerIsFoundWithTheCallsConnectionSetting) {
  store(auth_url_, "u-1");
  for (uint32_t setting : {3u, 0u}) {
    SCOPED_TRACE(setting);
    // A value that neither round uses. Without it the round with setting 0 could pass on a
    // leftover 0 although no connection was opened.
    opened_setting() = 77;
    VeskCommonArgs common = testing::common_for(repository_);
    common.connection_option = setting;
    VeskAuthLocalUserInfoArgs args{};
    AuthHost host;
    ASSERT_EQ(vesk_auth_local_user_info(&common, &args, &host, &AuthHost::callback), 0) << host.result_text();
    EXPECT_EQ(opened_setting(), setting);
    EXPECT_THAT(users(host), ElementsAre(std::pair<std::string, std::string>{"u-1", "Name u-1"}));
  }
}

TEST_F(RemoteUserInfo, TheCallersOwnIdIsAnsweredFromItsStoredTokenAndTheRestByTheService) {
  using User = std::pair<std::string, std::string>;
  // The stored name "myself" differs from "Name me", which the service would answer, so the result
  // shows which of the two was used.
  store(auth_url_, "me", user_token("me", "auth.example", "myself"));
  answer_all();
  AuthHost own;
  ASSERT_EQ(user_info(own, {"me"}), 0) << own.result_text();
  EXPECT_THAT(users(own), ElementsAre(User{"me", "myself"}));
  EXPECT_TRUE(ExchangeProvider::instance().user_info_requests().empty()) << "no request for the own id";

  AuthHost mixed;
  // The own id is reported once and first, although it is asked twice. The other ids keep their
  // order and duplicates, so "u-1" comes back twice.
  ASSERT_EQ(user_info(mixed, {"me", "u-1", "me", "u-2", "u-1"}), 0) << mixed.result_text();
  EXPECT_THAT(users(mixed), ElementsAre(User{"me", "myself"}, User{"u-1", "Name u-1"}, User{"u-2", "Name u-2"},
                                        User{"u-1", "Name u-1"}));
  // The remaining ids travel in a single request, without the own one. The earlier call for "me"
  // alone added none.
  EXPECT_THAT(ExchangeProvider::instance().user_info_requests(),
              ElementsAre(std::vector<std::string>{"u-1", "u-2", "u-1"}));
}

TEST_F(RemoteUserInfo, TheServiceIsAskedWithTheCallsIdentifier) {
  store(auth_url_, "me", user_token("me", "auth.example", "myself"));
  answer_all();
  AuthHost host;
  ASSERT_EQ(user_info(host, {"u-1"}, "me", "call-info-3"), 0) << host.result_text();
  // The repository token exchange takes no call identifier and records none, so the one entry
  // comes from the user lookup.
  EXPECT_THAT(ExchangeProvider::instance().call_ids(), ElementsAre("call-info-3"));
}

TEST_F(RemoteUserInfo, FailuresNameTheirStep) {
  // No stored token for the caller: its id goes to the service, which needs a token it cannot have.
  answer_all();
  // The caller "nobody" is also among the ids, but without a stored token its own id cannot be
  // answered locally. The call ends with code 12 before the service is asked.
  AuthHost unauthenticated;
  EXPECT_EQ(user_info(unauthenticated, {"u-1", "nobody"}, "nobody"), 12);
  EXPECT_TRUE(ExchangeProvider::instance().user_info_requests().empty());

  // Now the caller has a token and the exchange succeeds, so the failure comes from the user
  // lookup itself.
  store(auth_url_, "me");
  ExchangeProvider::instance().script_user_info(user_token("repo", "auth.example"), [](std::vector<std::string>) {
    return ExchangeProvider::UserInfoAnswer(
        std::unexpected(error_set::new_traced<storage::TransportError>(error_set::SlowDown{})));
  });
  AuthHost refused;
  EXPECT_EQ(user_info(refused, {"u-1"}), 5);
  EXPECT_THAT(refused.result_trace(), ::testing::Contains("Failed auth service request"));

  // "me" could be answered from the store, but its token is filed under the auth URL, which only
  // the server can name here.
  connection() = nullptr;
  AuthHost offline;
  EXPECT_EQ(user_info(offline, {"me"}), 6) << "the own id still needs the connection for the auth url";
  EXPECT_THAT(offline.result_trace(), ::testing::Contains("Not connected"));
}

// An engine connection to a server whose environment names the authentication endpoint: the
// user-id request it makes for a lock owner goes out with the identifier of the call it serves.
class UserIdRequest : public AuthOperations {
 protected:
  void SetUp() override {
    // Must be set before the first connection is opened, since the client learns the endpoint from
    // this environment.
    server_.environment_auth_url = auth_url_;
    testing::restore_frame_connection_opener();
  }
  void TearDown() override {
    // Connections are cached beyond a call. They are drained here, while `server_` still exists,
    // because members are destroyed only after TearDown.
    base::block_on(transport::drain_connection_cache());
    testing::restore_frame_connection_opener();
  }

  // What the engine connection opened for `identity` resolves `user` to, inside a call, for the
  // repository whose id is all `fill` (each test its own: exchanged tokens stay cached in the process).
  storage::TransportResult<std::string> user_id_of(uint8_t fill, const std::string& identity, const std::string& user,
                                                   const std::string& call_identity = "") {
    base::Id16 repository;
    repository.bytes.fill(fill);
    const VeskCommonArgs record{};
    auto context = ExecutionContext::create(OwnedCommonArgs::copy_of(record), EventRelay::create(std::nullopt));
    // Separates the identity of the call from the one the connection was opened for. Left empty,
    // the lookup goes by the connection's identity: "me" then suffices although the record names
    // nobody.
    if (!call_identity.empty()) context->set_identity(call_identity);
    // Returned if no connection can be opened, so the caller always gets a result it can examine.
    storage::TransportResult<std::string> resolved =
        std::unexpected(error_set::internal_from_text<storage::TransportError>("no connection"));
    {
      // Makes the context the current one for the calls below, which is how the lookup finds the
      // call it serves. The block ends the scope before the relay is finished.
      base::TaskContextScope scope(base::TaskContext::of(context));
      auto connection = base::block_on(revision::open_connection({server_.url(), identity, 0}, repository));
      EXPECT_TRUE(connection) << error_set::traced_to_string(connection.error());
      // The EXPECT above does not stop the function, and dereferencing a failed result would be
      // undefined.
      if (connection) resolved = base::block_on((*connection)->user_id(user, repository));
    }
    // Ends the call's relay whatever the lookup gave; the lookup's own error travels in the return
    // value.
    base::block_on(relay_finish(context->relay(), CallOutcome::success()));
    return resolved;
  }
  // Unlike `store`, this also allows the loopback address as a destination of the token, next to
  // the authentication host.
  void store_own_token() {
    ASSERT_TRUE(run(credential::store_user_token(auth_url_, "me", user_token("me", "auth.example", "myself"),
                                                 {"auth.example", "127.0.0.1"})));
  }

  testing::LoopbackServer server_;
};

// The service's answer decides: a known user gives the service's user id (not its display name); a
// user it does not know, or a failed request, leaves the name standing. Each request goes out with
// the repository token of the call's identity.
TEST_F(UserIdRequest, AKnownUserResolvesToTheServicesUserId) {
  using Answer = ExchangeProvider::UserIdAnswer;
  struct Case {
    const char* name;
    std::function<Answer(const std::string&)> answer;
    std::string expected;
  };
  const Case cases[] = {
      {"known", [](const std::string&) { return Answer(transport::auth::UserInfo{"u-ann-7", "Ann Example"}); },
       "u-ann-7"},
      {"unknown", [](const std::string&) { return Answer(std::nullopt); }, "ann"},
      {"failed",
       [](const std::string&) {
         return Answer(std::unexpected(error_set::new_traced<storage::TransportError>(error_set::SlowDown{})));
       },
       "ann"},
  };
  store_own_token();
  const std::string repository_token = user_token("repo", "auth.example");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to come before the two scripts, because it clears them as well. It also empties the
    // recorded requests, so each case sees only its own.
    ExchangeProvider::instance().reset(nullptr);
    // Only the repository token is needed here; the lookup by ids stays unscripted. All cases use
    // the same token and repository id, so a token cached by the first case still equals the
    // expected one.
    ExchangeProvider::instance().script_user_info(repository_token, nullptr);
    ExchangeProvider::instance().script_user_id(c.answer);
    auto resolved = user_id_of(0x2b, "me", "ann");
    ASSERT_TRUE(resolved) << error_set::traced_to_string(resolved.error());
    EXPECT_EQ(*resolved, c.expected);
    EXPECT_THAT(ExchangeProvider::instance().user_id_requests(),
                ElementsAre(std::pair<std::string, std::string>{repository_token, "ann"}));
  }
}

// Without a repository token for the call's identity the lookup fails with the exchange's error,
// and the service is not asked.
TEST_F(UserIdRequest, AFailedTokenExchangeFailsBeforeTheServiceIsAsked) {
  // Would answer "u-1" if it were asked, so a lookup that skipped the exchange would succeed and
  // fail the test. No repository token is scripted, which makes every exchange fail.
  ExchangeProvider::instance().script_user_id(
      [](const std::string&) { return ExchangeProvider::UserIdAnswer(transport::auth::UserInfo{"u-1", "One"}); });
  // The connection is opened for "me", the call speaks for "nobody", who has no user token.
  store_own_token();
  auto no_user_token = user_id_of(0x2c, "me", "ann", "nobody");
  ASSERT_FALSE(no_user_token);
  EXPECT_TRUE(no_user_token.error().inner.is<error_set::NotAuthenticated>())
      << error_set::traced_to_string(no_user_token.error());

  // The same repository and connection identity, now with the user token of "me" available. The
  // failure therefore moves one step on, from the missing user token to the exchange.
  auto refused = user_id_of(0x2c, "me", "ann");
  ASSERT_FALSE(refused) << "the provider gives no repository token";
  EXPECT_THAT(error_set::traced_to_string(refused.error()), HasSubstr("Failed to exchange token"));
  EXPECT_TRUE(ExchangeProvider::instance().user_id_requests().empty());
}

TEST_F(UserIdRequest, CarriesTheCallsIdentifier) {
  // The token may also go to the server itself, which the connection reaches by its address.
  ASSERT_TRUE(run(credential::store_user_token(auth_url_, "me", user_token("me", "auth.example", "myself"),
                                               {"auth.example", "127.0.0.1"})));
  // Only the exchange is scripted. The user-id lookup records the call identifier first and then
  // answers as not supported, which is all this test needs.
  ExchangeProvider::instance().script_user_info(user_token("repo", "auth.example"), nullptr);
  base::Id16 repository;
  repository.bytes.fill(0x2a);
  const std::string call_id = "call-user-id-5";
  VeskCommonArgs record{};
  record.call_id = view(call_id);
  auto context = ExecutionContext::create(OwnedCommonArgs::copy_of(record), EventRelay::create(std::nullopt));
  {
    base::TaskContextScope scope(base::TaskContext::of(context));
    auto connection = base::block_on(revision::open_connection({server_.url(), "me", 0}, repository));
    ASSERT_TRUE(connection) << error_set::traced_to_string(connection.error());
    auto user = base::block_on((*connection)->user_id("ann", repository));
    ASSERT_TRUE(user) << error_set::traced_to_string(user.error());
    EXPECT_EQ(*user, "ann") << "the service had no answer: the name stands";
  }
  // Exactly one entry: the lookup was sent once, and the token exchange before it records no
  // identifier.
  EXPECT_THAT(ExchangeProvider::instance().call_ids(), ElementsAre(call_id));
  base::block_on(relay_finish(context->relay(), CallOutcome::success()));
}

}  // namespace
}  // namespace vesk::api

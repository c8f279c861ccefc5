// The repository token exchange through the real token store (a store of its own per test) and a
// scripted authentication provider: where a token comes from (cache, store, exchange), what is
// cached and stored, how failures surface, which identity is chosen and what is logged when.
#include "transport/auth/exchange.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <fmt/core.h>

#include "base/runtime/spawn.h"
#include "credential/token_fixture.h"
#include "credential/token_map_toml.h"
#include "credential/token_store_fixture.h"
#include "credential/user_tokens.h"
#include "error_set/traced_text.h"
#include "revision/util/run_task.h"
#include "transport/auth/scripted_provider.h"
#include "transport/grpc/auth_token_holder.h"
#include "transport/support/failure_text.h"

namespace vesk::transport::auth {
namespace {

using credential::testing::forget_cached_state;
using credential::testing::LogCapture;
using revision::testing::run;
using testing::ScriptedProvider;
using transport::testing::failure_text;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Both are expiry times in seconds since the Unix epoch; 1000 falls in the first hour of 1970, so
// a token carrying it has expired on any sensible clock.
constexpr uint64_t kFuture = 4102444800;  // 2100
constexpr uint64_t kPast = 1000;

// A token for `subject`, expiring at `exp` seconds, to be sent to `audience`.
std::string jwt(std::string_view subject, uint64_t exp, std::string_view audience = "team.example") {
  // The serial number goes into each payload, so two tokens for the same subject and expiry still
  // differ as text. Tests rely on that to tell a renewed token from the one before it.
  static int serial = 0;
  // Doubled braces are literal JSON braces to fmt. The subject and audience are inserted without
  // escaping, so they must not contain quotes or backslashes.
  return credential::testing::make_token(
      fmt::format(R"({{"iss":"auth.example","sub":"{}","name":"N","exp":{},"aud":["{}"],"n":{}}})", subject, exp,
                  audience, ++serial));
}

// Tests pick a number to get a repository of their own. The fixed non-zero last byte keeps even
// id_of(0) apart from an all-zero id.
base::Id16 id_of(uint8_t first) {
  base::Id16 id;
  id.bytes[0] = first;
  id.bytes[15] = 0x5e;
  return id;
}

AuthScopedToken scoped(std::string token) { return AuthScopedToken{std::move(token), {}, 0}; }

TransportResult<AuthScopedToken> refused() {
  return std::unexpected(error_set::new_traced<storage::TransportError>(error_set::NotAuthorized{}));
}

// Counts records, not occurrences: a message that holds the text twice adds one.
size_t count_messages(const std::vector<revision::testing::LogRecord>& records, std::string_view text) {
  size_t n = 0;
  for (const auto& record : records) n += record.message.find(text) != std::string::npos ? 1 : 0;
  return n;
}

class Exchange : public credential::testing::TokenStoreTest {
 protected:
  Exchange() {
    static int test_number = 0;
    ++test_number;
    auth_url_ = fmt::format("scripted-auth://auth.example/t{}", test_number);
    domain_ = fmt::format("r{}.team.example", test_number);
    // The reset sets the call count back to zero and replaces the previous test's callable, which
    // may hold references to locals that are gone. A test that scripts nothing gets refusals.
    provider().reset([](const std::string&, base::Id16) { return refused(); });
  }

  static ScriptedProvider& provider() { return ScriptedProvider::instance(); }

  // Stores a user token for `identity` that may be sent to the test's servers.
  void store_user(const std::string& identity, const std::string& token) const {
    // A failed ASSERT leaves only this helper; the calling test goes on and fails later for want
    // of the token.
    ASSERT_TRUE(run(credential::store_user_token(auth_url_, identity, token, {"team.example"})));
  }
  // Repository tokens share the store with user tokens but lie under a longer key: the user token
  // is under the bare auth URL, the repository's under the URL, a slash and the id in hex.
  std::string stored_key(const base::Id16& id) const { return auth_url_ + "/" + base::id16_to_hex_string(id); }
  std::optional<std::string> stored_repository_token(const base::Id16& id, const std::string& identity) const {
    // Every load error becomes nullopt, so an empty result does not tell a missing token from one
    // the store would not give for this domain.
    auto stored = run(credential::load_user_token_for_domain(domain_, stored_key(id), identity));
    return stored ? std::optional(*stored) : std::nullopt;
  }
  TransportResult<std::string> exchange(const std::string& identity, const base::Id16& id) const {
    return run(authz_exchange(domain_, auth_url_, identity, id));
  }
  // Removes both places the store could answer from, the file and its state in memory. A token
  // still served afterwards without a provider call must come from the exchange's own cache.
  void forget_the_store() const {
    std::filesystem::remove(token_file());
    forget_cached_state();
  }

  std::string auth_url_;
  std::string domain_;
};

TEST_F(Exchange, MissingInputsFailBeforeAnyLookup) {
  LogCapture log;
  // Auth URL and identity are both empty here, and the error speaks of the environment: the URL is
  // checked before the identity.
  auto no_auth = run(authz_exchange(domain_, "", "", id_of(1)));
  ASSERT_FALSE(no_auth);
  EXPECT_EQ(failure_text(no_auth), "Environment does not use authentication");
  auto no_identity = exchange("", id_of(1));
  ASSERT_FALSE(no_identity);
  EXPECT_TRUE(no_identity.error().inner.is<error_set::NotAuthenticated>());
  const auto records = log.take();
  EXPECT_EQ(count_messages(records, "No auth url, unable to perform authz exchange"), 1u);
  EXPECT_EQ(count_messages(records, "No identity, unable to perform authz exchange"), 1u);
  EXPECT_EQ(provider().calls(), 0);
}

TEST_F(Exchange, AFreshTokenIsCachedAndStoredForTheRepository) {
  const std::string user = jwt("u-1", kFuture);
  const std::string repository = jwt("u-1", kFuture);
  store_user("u-1", user);
  provider().reset([&](const std::string& user_token, base::Id16 id) -> TransportResult<AuthScopedToken> {
    // The script accepts only this exact user token and repository id, so a successful exchange
    // also proves that both were passed on unchanged.
    if (user_token != user || id != id_of(1)) return refused();
    return scoped(repository);
  });
  auto token = exchange("u-1", id_of(1));
  ASSERT_TRUE(token) << failure_text(token);
  EXPECT_EQ(*token, repository);
  EXPECT_EQ(provider().calls(), 1);
  EXPECT_EQ(stored_repository_token(id_of(1), "u-1"), repository);

  const auto map = credential::parse_token_map(token_file_text()).value();
  // The entry is looked up by its key because the map also holds the user token, stored under the
  // bare auth URL.
  const auto entry = std::find_if(map.remotes.begin(), map.remotes.end(),
                                  [&](const auto& remote) { return remote.remote == stored_key(id_of(1)); });
  ASSERT_NE(entry, map.remotes.end());
  ASSERT_EQ(entry->token.size(), 1u);
  EXPECT_EQ(entry->token[0].user_id, "u-1");
  // The list is compared in order and with its repeat: auth.example is both the token's issuer and
  // the host of the auth URL, and the second mention is kept, not merged.
  EXPECT_EQ(entry->token[0].acceptable_root_domains,
            (std::vector<std::string>{"auth.example", "team.example", "auth.example"}));
  // The token's text must not appear in the file as it is, although loading it above gave the same
  // text back.
  EXPECT_EQ(token_file_text().find(repository), std::string::npos);

  // With the store gone, the same token at an unchanged call count shows a cache hit, and the
  // absent file shows that a hit writes nothing back.
  forget_the_store();
  EXPECT_EQ(exchange("u-1", id_of(1)), repository);
  EXPECT_EQ(provider().calls(), 1);
  EXPECT_FALSE(std::filesystem::exists(token_file()));
}

TEST_F(Exchange, AStoredTokenIsServedWithoutAnExchangeAndThenCached) {
  const std::string repository = jwt("u-1", kFuture);
  // The token is placed directly under the repository's key and no user token is stored, so an
  // attempt to exchange would fail instead of quietly passing the test.
  ASSERT_TRUE(run(credential::store_user_token(stored_key(id_of(2)), "u-1", repository, {"team.example"})));
  EXPECT_EQ(exchange("u-1", id_of(2)), repository);
  // The first request read the store; the second can succeed only if that read also filled the
  // cache.
  forget_the_store();
  EXPECT_EQ(exchange("u-1", id_of(2)), repository);
  EXPECT_EQ(provider().calls(), 0);
}

TEST_F(Exchange, AnExpiredTokenStaysCachedUntilAnExchangeSucceeds) {
  store_user("u-1", jwt("u-1", kFuture));
  const std::string expired = jwt("u-1", kPast);
  const std::string renewed = jwt("u-1", kFuture);
  // The provider hands out a token that has already expired, and it is accepted: the expiry is
  // tested when a cached token is about to be reused, not when a new one arrives.
  provider().reset([&](const std::string&, base::Id16) { return scoped(expired); });
  ASSERT_EQ(exchange("u-1", id_of(3)), expired);

  // Only a cache miss reads the store: a newer stored token is not looked at.
  ASSERT_TRUE(run(credential::store_user_token(stored_key(id_of(3)), "u-1", jwt("u-1", kFuture), {"team.example"})));
  LogCapture log;
  provider().reset([](const std::string&, base::Id16) -> TransportResult<AuthScopedToken> {
    return std::unexpected(error_set::new_traced<storage::TransportError>(error_set::Disconnected{}));
  });
  // The expired token is still cached, but it is no fallback: when the renewal fails the caller
  // gets the error.
  auto failed = exchange("u-1", id_of(3));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failure_text(failed), "Failed to exchange token: Disconnected from server");
  const auto records = log.take();
  // The message quotes the auth URL, identity, repository id and domain in that order. It is
  // matched in two pieces, leaving out the end of the URL, which changes with the test's number.
  ASSERT_EQ(count_messages(records, "Authz token for (\"scripted-auth://auth.example/"), 1u);
  EXPECT_EQ(count_messages(records, fmt::format("\"u-1\", \"{}\", \"{}\") has expired",
                                                base::id16_to_hex_string(id_of(3)), domain_)),
            1u);

  // The count restarts at zero with this reset. Of the two requests below, the first finds the
  // expired token and exchanges it, the second is served from the cache, which leaves one call.
  provider().reset([&](const std::string&, base::Id16) { return scoped(renewed); });
  EXPECT_EQ(exchange("u-1", id_of(3)), renewed);
  EXPECT_EQ(exchange("u-1", id_of(3)), renewed);
  EXPECT_EQ(provider().calls(), 1);
  // The renewed token also replaces the one the test had stored under this key in the meantime.
  EXPECT_EQ(stored_repository_token(id_of(3), "u-1"), renewed);
}

TEST_F(Exchange, TheUserTokenIsExchangedWithoutAnExpiryTest) {
  const std::string expired_user = jwt("u-1", kPast);
  store_user("u-1", expired_user);
  provider().reset([&](const std::string& user_token, base::Id16) -> TransportResult<AuthScopedToken> {
    // The script refuses anything but the expired token, so success means it was sent as it is and
    // the provider was left to judge it. try_identity differs: it skips an expired user token
    // before any exchange.
    if (user_token != expired_user) return refused();
    return scoped(jwt("u-1", kFuture));
  });
  EXPECT_TRUE(exchange("u-1", id_of(8)));
  EXPECT_EQ(provider().calls(), 1);
}

TEST_F(Exchange, ConcurrentRequestsForOneKeyMakeOneExchange) {
  store_user("u-1", jwt("u-1", kFuture));
  const std::string repository = jwt("u-1", kFuture);
  provider().reset([&](const std::string&, base::Id16) {
    // Keeps the first exchange open long enough for the other requests to arrive while it runs.
    // With an instant answer they might simply find the cache filled, and the test would not show
    // that requests for one key wait for each other.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return scoped(repository);
  });
  std::vector<base::JoinHandle<TransportResult<std::string>>> tasks;
  // All four are spawned before any is joined; joining inside this loop would run them one after
  // another.
  for (int i = 0; i < 4; ++i) tasks.push_back(base::spawn(authz_exchange(domain_, auth_url_, "u-1", id_of(9))));
  for (auto& task : tasks) {
    // Two layers of result: `joined` tells whether the task itself finished, and the value inside
    // it is the outcome of the exchange.
    auto joined = run(task.join());
    ASSERT_TRUE(joined);
    EXPECT_EQ(*joined, repository);
  }
  EXPECT_EQ(provider().calls(), 1);
}

TEST_F(Exchange, AStoredTokenThatCannotBeReadIsExchangedAgain) {
  store_user("u-1", jwt("u-1", kFuture));
  // The store accepts text that is no token, so the fault shows only when the exchange decodes
  // what it loaded. It then warns and goes on to the provider instead of failing the request.
  ASSERT_TRUE(run(credential::store_user_token(stored_key(id_of(4)), "u-1", "not-a-token", {"team.example"})));
  const std::string renewed = jwt("u-1", kFuture);
  provider().reset([&](const std::string&, base::Id16) { return scoped(renewed); });
  LogCapture log;
  EXPECT_EQ(exchange("u-1", id_of(4)), renewed);
  const auto records = log.take();
  const auto warning = std::find_if(records.begin(), records.end(), [](const auto& record) {
    return record.message.starts_with("Invalid authz token found for (");
  });
  ASSERT_NE(warning, records.end());
  EXPECT_EQ(warning->level, static_cast<uint32_t>(base::LogLevel::Warn));
  EXPECT_EQ(warning->target, "vesk_transport::auth::exchange");
}

TEST_F(Exchange, ExchangeFailuresKeepARefusalAndMakeTheRestInternal) {
  store_user("u-1", jwt("u-1", kFuture));
  struct Case {
    std::function<TransportResult<AuthScopedToken>()> answer;
    error_set::ErrorKind kind;
    std::string text_start;
  };
  // A refusal keeps its own kind so that callers can tell it from a fault; the other rows become
  // Internal. In the last three the provider does answer, but the token is empty, cannot be
  // decoded, or names the audience elsewhere.example, which does not cover a domain under
  // team.example.
  const Case cases[] = {
      {refused, error_set::ErrorKind::NotAuthorized, "Not authorized to access repository"},
      {[] { return TransportResult<AuthScopedToken>(std::unexpected(
                error_set::new_traced<storage::TransportError>(error_set::SlowDown{}))); },
       error_set::ErrorKind::Internal, "Failed to exchange token: Store overloaded, slow down"},
      {[] { return TransportResult<AuthScopedToken>(scoped("")); }, error_set::ErrorKind::Internal,
       "Empty token response"},
      {[] { return TransportResult<AuthScopedToken>(scoped("opaque")); }, error_set::ErrorKind::Internal,
       "Could not decode token: "},
      {[] { return TransportResult<AuthScopedToken>(scoped(jwt("u-1", kFuture, "elsewhere.example"))); },
       error_set::ErrorKind::Internal,
       "The token is not suitable for what you intend to do: JWT 'aud' does not specify remote domain '"},
  };
  // Each case takes the next id, 10 to 14, so that none can be answered by what an earlier case
  // left behind.
  uint8_t repository = 10;
  for (const auto& c : cases) {
    provider().reset([&](const std::string&, base::Id16) { return c.answer(); });
    auto token = exchange("u-1", id_of(repository));
    ASSERT_FALSE(token) << c.text_start;
    EXPECT_EQ(token.error().inner.kind(), c.kind) << c.text_start;
    EXPECT_THAT(failure_text(token), StartsWith(c.text_start));
    // A rejected answer must not reach the store, where a later request would find it before
    // asking the provider.
    EXPECT_FALSE(stored_repository_token(id_of(repository), "u-1")) << c.text_start;
    ++repository;
  }
}

TEST_F(Exchange, AnIdentityWithoutAUsableUserTokenIsNotAuthenticated) {
  store_user("u-opaque", "opaque-user-token");
  LogCapture log;
  // A user token that cannot be decoded counts the same as none at all: both identities end as
  // NotAuthenticated, before the provider is called.
  for (const char* identity : {"u-missing", "u-opaque"}) {
    auto token = exchange(identity, id_of(5));
    ASSERT_FALSE(token) << identity;
    EXPECT_TRUE(token.error().inner.is<error_set::NotAuthenticated>()) << identity;
  }
  const auto records = log.take();
  EXPECT_EQ(count_messages(records, "Not authenticated, unable to perform authz exchange"), 2u);
  EXPECT_EQ(count_messages(records, "Get user u-missing info from scripted-auth://auth.example/t"), 1u);
  EXPECT_EQ(provider().calls(), 0);
}

TEST_F(Exchange, AnAuthUrlWithoutProviderNamesTheExchangeEndpoint) {
  // Must come before store_user, which files the token under the current auth_url_. The user token
  // is then found, and the lookup of the provider is what fails.
  auth_url_ = "unknown-auth://auth.example/base";
  store_user("u-1", jwt("u-1", kFuture));
  auto token = exchange("u-1", id_of(6));
  ASSERT_FALSE(token);
  EXPECT_THAT(failure_text(token),
              StartsWith("Unable to connect to auth exchange endpoint: no authentication implementation registered "
                         "for scheme 'unknown-auth'"));
}

TEST_F(Exchange, AFailedStoreIsLoggedAndTheTokenStillServed) {
  store_user("u-1", jwt("u-1", kFuture));
  // The store's map is in memory now; writing it back fails once its file is a directory.
  std::filesystem::remove(token_file());
  std::filesystem::create_directory(token_file());
  const std::string repository = jwt("u-1", kFuture);
  provider().reset([&](const std::string&, base::Id16) { return scoped(repository); });
  LogCapture log;
  // Storing is best effort: the caller gets the token although the write failed, and the failure
  // goes only to the log.
  EXPECT_EQ(exchange("u-1", id_of(7)), repository);
  EXPECT_TRUE(log.contains("Failed to store token: "));
  // The second request makes no further call, so the token was cached in spite of the failed
  // write.
  EXPECT_EQ(exchange("u-1", id_of(7)), repository);
  EXPECT_EQ(provider().calls(), 1);
}

TEST_F(Exchange, WithoutARepositoryTheUserTokenAuthenticatesAndEachChangeIsLoggedOnce) {
  const std::string user = jwt("u-1", kFuture);
  store_user("u-1", user);
  // The prefix keeps the two log lines apart for a substring search: "authenticated for other.r3"
  // does not contain "authenticated for r3".
  const std::string other_domain = "other." + domain_;
  LogCapture log;
  // Only a change from the previous selection is logged. The first domain logs, its repeat is
  // silent, the other domain logs, and the return to the first logs again: two lines for domain_
  // and one for other_domain.
  for (const std::string& domain : {domain_, domain_, other_domain, domain_}) {
    // The default id means that no repository is asked for, so the user token alone is the result
    // and no exchange takes place.
    auto tokens = run(authorize_repository(auth_url_, domain, "u-1", base::Id16{}));
    EXPECT_EQ(tokens.user_token, user);
    EXPECT_EQ(tokens.repository_token, "");
    EXPECT_EQ(tokens.identity, "u-1");
  }
  const auto records = log.take();
  EXPECT_EQ(count_messages(records, "Selected identity u-1, authenticated for " + domain_), 2u);
  EXPECT_EQ(count_messages(records, "Selected identity u-1, authenticated for " + other_domain), 1u);
  EXPECT_EQ(provider().calls(), 0);
}

TEST_F(Exchange, TheAuthorizedSelectionIsLoggedOncePerChange) {
  const std::string user = jwt("u-1", kFuture);
  store_user("u-1", user);
  provider().reset([](const std::string&, base::Id16) { return scoped(jwt("u-1", kFuture)); });
  LogCapture log;
  // The same rule with the repository as the part that changes: 20 logs, its repeat does not, 21
  // logs and 20 logs again. Having been logged once before does not silence a selection.
  for (uint8_t repository : {20, 20, 21, 20}) {
    auto tokens = run(try_identity(auth_url_, domain_, "u-1", id_of(repository)));
    EXPECT_EQ(tokens.user_token, user);
    EXPECT_FALSE(tokens.repository_token.empty());
  }
  const auto records = log.take();
  const auto line = [&](uint8_t repository) {
    return fmt::format("Selected identity u-1, authorized for repository {} on {}",
                       base::id16_to_hex_string(id_of(repository)), domain_);
  };
  EXPECT_EQ(count_messages(records, line(20)), 2u);
  EXPECT_EQ(count_messages(records, line(21)), 1u);
}

TEST_F(Exchange, UnusableUserTokensAreSkippedOrTriedAsTheyAre) {
  store_user("u-old", jwt("u-old", kPast));
  store_user("u-opaque", "opaque-user-token");
  LogCapture log;
  struct Case {
    const char* identity;
    base::Id16 repository;
    std::string user_token;
    std::string log_line;
  };
  // An expired user token is dropped, yet one that cannot be decoded is handed back as it is. With
  // a repository its exchange fails, but the user token and the identity are still returned, only
  // without a repository token.
  const Case cases[] = {
      {"u-old", id_of(30), "", "Skipping identity u-old, authn token is expired"},
      {"u-none", id_of(30), "", "Auth exchange failed, no user authentication token found for u-none"},
      {"u-opaque", base::Id16{}, "opaque-user-token", "Selected identity u-opaque, authenticated for "},
      {"u-opaque", id_of(30), "opaque-user-token",
       fmt::format("Auth exchange failed for repository {}: Not authenticated", base::id16_to_hex_string(id_of(30)))},
  };
  for (const auto& c : cases) {
    auto tokens = run(try_identity(auth_url_, domain_, c.identity, c.repository));
    EXPECT_EQ(tokens.user_token, c.user_token) << c.identity;
    EXPECT_EQ(tokens.repository_token, "") << c.identity;
    // The identity is filled in exactly when a user token is returned, so an empty identity means
    // that nothing usable was found.
    EXPECT_EQ(tokens.identity, c.user_token.empty() ? "" : c.identity);
    EXPECT_TRUE(log.contains(c.log_line)) << c.log_line;
  }
  EXPECT_EQ(provider().calls(), 0);
}

TEST_F(Exchange, StoredIdentitiesAreTriedInOrderUntilOneIsAuthorized) {
  const std::string user_a = jwt("u-a", kFuture);
  store_user("u-a", user_a);
  store_user("u-b", jwt("u-b", kFuture));
  store_user("u-c", jwt("u-c", kFuture));
  provider().reset([&](const std::string& user_token, base::Id16) -> TransportResult<AuthScopedToken> {
    // The script tells the identities apart by their user tokens: u-a is refused and the others
    // are authorized.
    if (user_token == user_a) return refused();
    return scoped(jwt("repo", kFuture));
  });
  auto chosen = run(authorize_repository(auth_url_, domain_, "", id_of(40)));
  EXPECT_EQ(chosen.identity, "u-b");
  EXPECT_FALSE(chosen.repository_token.empty());
  // One call for u-a and one for u-b; the search stops at the first success, so u-c is never
  // exchanged.
  EXPECT_EQ(provider().calls(), 2);

  // Without a repository there is nothing to be refused, so the first stored identity wins,
  // although the same u-a was passed over above.
  auto authenticated = run(authorize_repository(auth_url_, domain_, "", base::Id16{}));
  EXPECT_EQ(authenticated.identity, "u-a");
  EXPECT_EQ(authenticated.user_token, user_a);

  LogCapture log;
  // A named identity is not swapped for another. u-a is refused for this new repository and comes
  // back with its user token alone, even though u-b would have been authorized.
  auto named = run(authorize_repository(auth_url_, domain_, "u-a", id_of(41)));
  EXPECT_EQ(named.user_token, user_a);
  EXPECT_EQ(named.repository_token, "");
  EXPECT_EQ(named.identity, "u-a");
  EXPECT_FALSE(log.contains("No identity could be authorized"));
}

TEST_F(Exchange, WithNoStoredIdentityNothingIsAuthorized) {
  LogCapture log;
  auto none = run(authorize_repository(auth_url_, domain_, "", id_of(50)));
  EXPECT_TRUE(none.user_token.empty() && none.repository_token.empty() && none.identity.empty());
  EXPECT_TRUE(log.contains("No identity could be authorized for repository " + base::id16_to_hex_string(id_of(50))));
  // Empties the capture; otherwise the message from the first call would still be there for the
  // last check, which expects none.
  log.take();
  auto unauthenticated = run(authorize_repository(auth_url_, domain_, "", base::Id16{}));
  EXPECT_TRUE(unauthenticated.identity.empty());
  EXPECT_FALSE(log.contains("No identity could be authorized"));
}

// Polls `condition` for up to five seconds.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more look, for a condition that came true during the last sleep.
  return condition();
}

TEST_F(Exchange, AChannelsRefreshStoresWhateverTheNextExchangeGives) {
  const std::string user = jwt("u-1", kFuture);
  store_user("u-1", user);
  const std::string expired = jwt("u-1", kPast);
  const std::string renewed = jwt("u-1", kFuture);
  provider().reset([&](const std::string&, base::Id16) { return scoped(expired); });
  // Short, so that several refreshes fit well within the time that eventually() allows.
  constexpr auto kInterval = std::chrono::milliseconds(20);
  {
    grpc::GrpcChannel channel(grpc::EndpointUrl{"https://" + domain_ + "/", "https", domain_, "443"}, {}, nullptr);
    grpc::AuthorizationInputs inputs{exchange_identity_authorizer(), auth_url_, "u-1", id_of(60).bytes, kInterval};
    // The first tokens are fetched before this returns, so the holder can be read at once; later
    // changes come from the background refresh and have to be polled for.
    auto holder = run(grpc::authorize_channel(channel, inputs));
    EXPECT_EQ(holder->repository_token(), expired);
    EXPECT_EQ(holder->user_token(), user);

    // The expired token is exchanged again at each refresh; a refusal leaves the cell empty.
    provider().reset([](const std::string&, base::Id16) { return refused(); });
    EXPECT_TRUE(eventually([&] { return holder->repository_token().empty(); }));
    // Only the repository token is cleared by the refusal; the user token stays in the holder.
    EXPECT_EQ(holder->user_token(), user);

    provider().reset([&](const std::string&, base::Id16) { return scoped(renewed); });
    // The refresh goes on after a refusal: as soon as the provider gives a token again, the holder
    // gets it without a new authorize_channel.
    EXPECT_TRUE(eventually([&] { return holder->repository_token() == renewed; }));
    // Leaves a script that captures nothing, so a refresh still under way cannot reach this test's
    // locals through it.
    provider().reset([](const std::string&, base::Id16) { return refused(); });
  }
  // The refresh ends at its next wake-up, before the test's token store goes away.
  const int calls = provider().calls();
  std::this_thread::sleep_for(kInterval * 10);
  // The one extra call allows for a refresh that was already running when the channel and the
  // holder went away.
  EXPECT_LE(provider().calls(), calls + 1);
}

}  // namespace
}  // namespace vesk::transport::auth

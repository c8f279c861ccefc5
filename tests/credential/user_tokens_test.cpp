// The token store's operations on user tokens, through the real file, key file and caches: what a
// store writes, what a lookup finds, and which entry a domain selects.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "credential/key_material.h"
#include "credential/token_cipher.h"
#include "credential/token_map_file.h"
#include "credential/token_map_toml.h"
#include "credential/user_tokens.h"
#include "error_set/traced_text.h"
#include "token_fixture.h"
#include "token_store_fixture.h"

namespace vesk::credential {
namespace {

using testing::LogCapture;
using testing::TokenStoreTest;
using testing::forget_cached_state;
using testing::run;

const std::string kAuth = "https://auth.example";

class UserTokens : public TokenStoreTest {
 protected:
  TokenMap file_map() const { return parse_token_map(token_file_text()).value(); }
  std::string decrypted(const std::string& stored) const { return run(decrypt_user_token(stored)).value(); }
  void store(const std::string& remote, const std::string& identity, const std::string& token,
             std::vector<std::string> domains = {}) const {
    auto stored = run(store_user_token(remote, identity, token, std::move(domains)));
    ASSERT_TRUE(stored.has_value()) << error_set::traced_to_string(stored.error());
  }
};

TEST_F(UserTokens, StoringWritesOneEncryptedEntryPerRemoteAndIdentity) {
  store(kAuth + "//", "u-1", "first", {"team.example"});
  store(kAuth, "u-2", "second");
  store(kAuth + "/", "u-1", "third", {"other.example"});
  const TokenMap map = file_map();
  ASSERT_EQ(map.remotes.size(), 1u);
  EXPECT_EQ(map.remotes[0].remote, kAuth);
  ASSERT_EQ(map.remotes[0].token.size(), 2u);
  const IdentityToken& first = map.remotes[0].token[0];
  EXPECT_EQ(first.user_id, "u-1");
  EXPECT_EQ(decrypted(first.token), "third");
  EXPECT_EQ(first.acceptable_root_domains, (std::vector<std::string>{"other.example", "auth.example"}));
  EXPECT_EQ(map.remotes[0].token[1].user_id, "u-2");
  EXPECT_EQ(map.remotes[0].token[1].acceptable_root_domains, std::vector<std::string>{"auth.example"});
  EXPECT_EQ(token_file_text().find("third"), std::string::npos);
}

TEST_F(UserTokens, ConcurrentStoresAllReachTheFile) {
  constexpr int kThreads = 6;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([this, i] { store(kAuth, "u-" + std::to_string(i), "token"); });
  }
  for (std::thread& thread : threads) thread.join();
  const TokenMap map = file_map();
  ASSERT_EQ(map.remotes.size(), 1u);
  std::set<std::string> identities;
  for (const IdentityToken& entry : map.remotes[0].token) identities.insert(entry.user_id);
  EXPECT_EQ(identities.size(), size_t{kThreads});
}

TEST_F(UserTokens, AReplacedTokenKeepsItsRefreshTokenAndPlace) {
  store(kAuth, "u-1", "first");
  store(kAuth, "u-2", "second");
  ASSERT_TRUE(run(store_refresh_token(kAuth + "/", "u-1", "refresh")).has_value());
  store(kAuth, "u-1", "renewed");
  const TokenMap map = file_map();
  const IdentityToken& entry = map.remotes[0].token[0];
  EXPECT_EQ(entry.user_id, "u-1");
  EXPECT_EQ(decrypted(entry.token), "renewed");
  ASSERT_TRUE(entry.refresh_token.has_value());
  EXPECT_EQ(decrypted(*entry.refresh_token), "refresh");
}

TEST_F(UserTokens, ARefreshTokenWithoutAnEntryIsNotStored) {
  store(kAuth, "u-1", "first");
  const std::string before = token_file_text();
  LogCapture log(base::LogLevel::Trace);
  auto stored = run(store_refresh_token(kAuth, "u-9", "refresh"));
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().inner.kind(), error_set::ErrorKind::TokenNotFound);
  EXPECT_TRUE(log.contains("No identity entry found for u-9 at https://auth.example, cannot store refresh token"));
  EXPECT_EQ(token_file_text(), before);
}

TEST_F(UserTokens, WritersKeepWhatOtherProcessesWroteAndReplaceAnUnreadableFile) {
  store(kAuth, "u-1", "first");
  // Another process adds a remote behind this process's cached map.
  TokenMap other = file_map();
  other.remotes.push_back(RemoteIdentity{"https://other.example", {}});
  write_token_file(render_token_map(other).value());
  store(kAuth, "u-2", "second");
  EXPECT_EQ(file_map().remotes.size(), 2u);

  write_token_file("not toml [");
  forget_cached_state();
  store(kAuth, "u-3", "third");
  const TokenMap map = file_map();
  ASSERT_EQ(map.remotes.size(), 1u);
  ASSERT_EQ(map.remotes[0].token.size(), 1u);
  EXPECT_EQ(map.remotes[0].token[0].user_id, "u-3");
}

TEST_F(UserTokens, LoadingReadsTheTokensRecord) {
  const std::string token = testing::make_token(testing::kFullPayload);
  store(kAuth, "u-42", token);
  forget_cached_state();
  LogCapture log(base::LogLevel::Trace);
  auto loaded = run(load_user_token(kAuth + "/", "u-42"));
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->user_id, "u-42");
  EXPECT_EQ(loaded->token, token);
  EXPECT_EQ(loaded->expires_at, 1700000000000u);
  const auto records = log.take();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].target, "vesk_credential::jwt");
  EXPECT_EQ(records[0].message, "Get user u-42 info from https://auth.example/");
  for (const auto& record : records) EXPECT_EQ(record.message.find(token), std::string::npos);

  // Credentials written into the endpoint's URL never reach the log.
  EXPECT_FALSE(run(load_user_token("https://ann:secret@auth.example", "u-42")).has_value());
  EXPECT_FALSE(run(store_refresh_token("https://ann:secret@auth.example", "u-42", "r")).has_value());
  for (const auto& record : log.take()) EXPECT_EQ(record.message.find("secret"), std::string::npos) << record.message;
}

TEST_F(UserTokens, LoadingFindsNothingWithoutAUsableEntry) {
  store(kAuth, "u-1", "not a jwt");
  struct Case {
    std::string url;
    std::string identity;
    const char* log;
  };
  const Case cases[] = {
      {"///", "u-1", "Load user token failed, no auth endpoint provided"},
      {kAuth, "", "Load user token failed, no identity"},
      {kAuth, "u-2", nullptr},
      {"https://other.example", "u-1", nullptr},
      {kAuth, "u-1", nullptr},  // stored, but not an identity token
  };
  for (const Case& c : cases) {
    LogCapture log(base::LogLevel::Trace);
    EXPECT_FALSE(run(load_user_token(c.url, c.identity)).has_value()) << c.url << " " << c.identity;
    if (c.log) {
      EXPECT_TRUE(log.contains(c.log)) << c.log;
    }
    auto for_domain = run(load_user_token_for_domain("auth.example", c.url, c.identity));
    if (c.url == kAuth && c.identity == "u-1") {
      EXPECT_EQ(for_domain.value(), "not a jwt");
    } else {
      ASSERT_FALSE(for_domain.has_value());
      EXPECT_EQ(for_domain.error().inner.kind(), error_set::ErrorKind::TokenNotFound);
    }
  }
}

TEST_F(UserTokens, ATokenSealedUnderAnEarlierKeyIsGone) {
  store(kAuth, "u-42", testing::make_token(testing::kFullPayload));
  std::filesystem::remove(key_file());
  forget_cached_state();
  EXPECT_FALSE(run(load_user_token(kAuth, "u-42")).has_value());
}

TEST_F(UserTokens, TheDomainSelectsTheFirstEntryThatAcceptsIt) {
  // One identity stored twice under one key (as a file written elsewhere may hold it).
  write_key_file(prefix_counter(std::string(32, 'k'), 1));
  const std::string narrow = run(encrypt_user_token("narrow")).value();
  const std::string wide = run(encrypt_user_token("wide")).value();
  const std::string any = run(encrypt_user_token("any")).value();
  TokenMap map;
  map.remotes.push_back(RemoteIdentity{
      kAuth,
      {IdentityToken{"u-1", narrow, {"b.example"}, std::nullopt}, IdentityToken{"u-1", wide, {"example"}, std::nullopt},
       IdentityToken{"u-2", any, {}, std::nullopt}}});
  write_token_file(render_token_map(map).value());
  struct Case {
    const char* domain;
    const char* identity;
    const char* token;
  };
  const Case cases[] = {
      {"b.example", "u-1", "narrow"}, {"a.b.example", "u-1", "narrow"}, {"xb.example", "u-1", "wide"},
      {"c.example", "u-1", "wide"},   {"example.org", "u-1", nullptr},  {"anything", "u-2", "any"},
  };
  for (const Case& c : cases) {
    auto token = run(load_user_token_for_domain(c.domain, kAuth, c.identity));
    if (c.token) {
      ASSERT_TRUE(token.has_value()) << c.domain;
      EXPECT_EQ(*token, c.token) << c.domain;
    } else {
      EXPECT_FALSE(token.has_value()) << c.domain;
    }
  }
  EXPECT_EQ(run(list_identities(kAuth)), (std::vector<std::string>{"u-1", "u-1", "u-2"}));
  EXPECT_TRUE(run(list_identities(kAuth + "/")).empty());
  EXPECT_TRUE(run(list_identities("https://unknown.example")).empty());
}

TEST_F(UserTokens, ReadersKeepTheCachedMapOnceFilled) {
  store(kAuth, "u-1", "first");
  EXPECT_EQ(run(list_identities(kAuth)), std::vector<std::string>{"u-1"});
  write_token_file("remotes = []\n");
  EXPECT_EQ(run(list_identities(kAuth)), std::vector<std::string>{"u-1"});
  forget_cached_state();
  EXPECT_TRUE(run(list_identities(kAuth)).empty());
}

}  // namespace
}  // namespace vesk::credential

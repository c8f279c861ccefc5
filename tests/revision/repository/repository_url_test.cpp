// Splitting repository URLs, matching a shared store's remote with a repository's, and keeping user
// info out of logged URLs.
#include "revision/repository/repository_url.h"

#include <gtest/gtest.h>

#include "error_set/traced_text.h"

namespace vesk::revision {
namespace {

TEST(SplitRepositoryUrl, SplitsServerAndName) {
  struct Case {
    std::string_view text;
    bool plain_names;
    std::string server;
    std::string name;
  };
  const Case cases[] = {
      {"myrepo", true, "", "myrepo"},
      {"zubs://host:41337/team/project/", false, "zubs://host:41337", "team/project"},
      {"zubs://host:41337/team/project/", true, "zubs://host:41337", "team/project"},
      {"grpc://example.org/repo", false, "grpc://example.org", "repo"},
      {"host/repo", true, "vesks://host", "repo"},
      {"host:9000/a/b", false, "vesks://host:9000", "a/b"},
      {"vesk://user:secret@host/repo", false, "vesk://host", "repo"},
      {"vesks://[::1]:443/repo", false, "vesks://[::1]:443", "repo"},
      {"vesks://host//repo//", false, "vesks://host", "repo"},
  };
  for (const Case& c : cases) {
    auto split = split_repository_url(c.text, c.plain_names);
    ASSERT_TRUE(split) << c.text << ": " << error_set::traced_to_string(split.error());
    EXPECT_EQ(split->server_url, c.server) << c.text;
    EXPECT_EQ(split->name, c.name) << c.text;
  }
}

TEST(SplitRepositoryUrl, RefusesTextsWithoutHostOrName) {
  const std::pair<std::string_view, bool> cases[] = {
      {"myrepo", false}, {"vesks://host", true}, {"vesks://host///", false}, {"file:///repo", false},
      {"vesks://host name/repo", false},
  };
  for (const auto& [text, plain_names] : cases) {
    auto split = split_repository_url(text, plain_names);
    ASSERT_FALSE(split) << text;
    const std::string message = error_set::traced_to_string(split.error());
    EXPECT_EQ(message.rfind("Invalid URL", 0), 0u) << text << ": " << message;
  }
}

TEST(SharedStoreRemote, MatchesIgnoringSchemeAndTrailingSlashes) {
  struct Case {
    std::string shared;
    std::string repository;
    bool matches;
  };
  const Case cases[] = {
      {"vesks://host/repo/", "grpcs://host/repo", true},
      {"vesks://host/repo", "host/repo//", true},
      {"vesks://host/repo", "vesks://host/other", false},
      {"vesks://host:1/repo", "vesks://host/repo", false},
  };
  for (const Case& c : cases) {
    auto matched = shared_store_remote_matches(c.shared, c.repository);
    ASSERT_TRUE(matched);
    EXPECT_EQ(*matched, c.matches) << c.shared << " / " << c.repository;
  }
  auto no_shared = shared_store_remote_matches(std::nullopt, std::string("vesks://host/repo"));
  ASSERT_FALSE(no_shared);
  EXPECT_EQ(error_set::traced_to_string(no_shared.error()), "No shared store remote URL");
  auto no_repository = shared_store_remote_matches(std::string("vesks://host/repo"), std::nullopt);
  ASSERT_FALSE(no_repository);
  EXPECT_EQ(error_set::traced_to_string(no_repository.error()), "No repository remote URL");
}

TEST(RedactUrlUserInfo, HidesOnlyTheUserInfoOfTheAuthority) {
  EXPECT_EQ(redact_url_user_info("vesks://user:token@host/repo"), "vesks://<redacted>@host/repo");
  EXPECT_EQ(redact_url_user_info("vesks://host/repo@v2"), "vesks://host/repo@v2");
  EXPECT_EQ(redact_url_user_info("user@host/repo"), "<redacted>@host/repo");
  EXPECT_EQ(redact_url_user_info("vesks://host/repo"), "vesks://host/repo");
}

}  // namespace
}  // namespace vesk::revision

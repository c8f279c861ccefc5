// The keys of the token map: which keys belong to a remote (logout) and how a key splits into
// remote and repository (listing).
#include <gtest/gtest.h>

#include <string>

#include "credential/remote_key.h"

namespace vesk::credential {
namespace {

// Checks the keys of the token map, which are a remote alone or a remote followed by a slash and a
// repository part. That part is either 32 hex digits or a segment starting with `zub-`, and
// matches_remote_key and split_remote_key are tested against both forms.
const std::string kRemote = "https://auth.example";
// Exactly 32 hex digits in mixed case; the tables cut or extend it to show that 31 and 33 digits
// are not an id.
const std::string kId = "0123456789abcdef0123456789ABCDEF";

TEST(MatchesRemoteKey, TheRemoteAndItsRepositoryKeysOnly) {
  struct Case {
    std::string key;
    bool matches;
  };
  const Case cases[] = {
      {kRemote, true},
      {kRemote + "/" + kId, true},
      {kRemote + "/zub-x", true},
      {kRemote + "/zub-", true},
      {kRemote + "x", false},
      {kRemote + "/" + kId.substr(1), false},
      {kRemote + "/" + kId + "0", false},
      {kRemote + "/0123456789abcdef0123456789abcdeg", false},
      {kRemote + "/zubx", false},
      {kRemote + "/", false},
      {kRemote + "//zub-x", false},
      {"https://auth.example.evil/zub-x", false},
      {"https://auth", false},
  };
  for (const Case& c : cases) EXPECT_EQ(matches_remote_key(c.key, kRemote), c.matches) << c.key;
}

TEST(SplitRemoteKey, SeparatesTheRepositoryPart) {
  struct Case {
    std::string key;
    std::string remote;
    std::string repository;
  };
  // Only the last segment is split off, so `/zub-r1/zub-r2` leaves `/zub-r1` with the remote. When
  // the front is not a URL, the key stays whole.
  const Case cases[] = {
      {kRemote, kRemote, ""},
      {kRemote + "/" + kId, kRemote, kId},
      {kRemote + "/zub-r1", kRemote, "zub-r1"},
      {kRemote + "/zub-r1/zub-r2", kRemote + "/zub-r1", "zub-r2"},
      {kRemote + "/api/zub-r1", kRemote + "/api", "zub-r1"},
      {kRemote + "/xzub-r1", kRemote + "/xzub-r1", ""},
      {kRemote + "/" + kId.substr(1), kRemote + "/" + kId.substr(1), ""},
      {"yvo-auth://auth.example/" + kId, "yvo-auth://auth.example", kId},
      {"not a url/zub-r1", "not a url/zub-r1", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    const auto [remote, repository] = split_remote_key(c.key);
    EXPECT_EQ(remote, c.remote) << c.key;
    EXPECT_EQ(repository, c.repository) << c.key;
  }
}

TEST(TrimRemoteKey, DropsEveryTrailingSlash) {
  EXPECT_EQ(trim_remote_key("https://a.example///"), "https://a.example");
  EXPECT_EQ(trim_remote_key("https://a.example/x"), "https://a.example/x");
  EXPECT_EQ(trim_remote_key("///"), "");
}

}  // namespace
}  // namespace vesk::credential

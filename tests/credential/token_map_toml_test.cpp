// The TOML form of the token map: the fixed layout it is written in, and the shapes it accepts or
// refuses when read.
#include <gtest/gtest.h>

#include <string>

#include "credential/token_map_toml.h"
#include "error_set/error_object.h"

namespace vesk::credential {
namespace {

TokenMap sample_map() {
  TokenMap map;
  map.remotes.push_back(RemoteIdentity{
      "https://auth.example",
      {IdentityToken{"u-1", "AAAA", {"team.example", "auth.example"}, "BBBB"},
       IdentityToken{"u-2", "CCCC", {"auth.example"}, std::nullopt}}});
  map.remotes.push_back(RemoteIdentity{"https://auth.example/0123456789abcdef0123456789abcdef",
                                       {IdentityToken{"u-1", "DDDD", {}, std::nullopt}}});
  map.remotes.push_back(RemoteIdentity{"https://empty.example", {}});
  return map;
}

constexpr std::string_view kSampleText =
    "[[remotes]]\n"
    "remote = \"https://auth.example\"\n"
    "\n"
    "[[remotes.token]]\n"
    "user_id = \"u-1\"\n"
    "token = \"AAAA\"\n"
    "acceptable_root_domains = [\n"
    "    \"team.example\",\n"
    "    \"auth.example\",\n"
    "]\n"
    "refresh_token = \"BBBB\"\n"
    "\n"
    "[[remotes.token]]\n"
    "user_id = \"u-2\"\n"
    "token = \"CCCC\"\n"
    "acceptable_root_domains = [\"auth.example\"]\n"
    "\n"
    "[[remotes]]\n"
    "remote = \"https://auth.example/0123456789abcdef0123456789abcdef\"\n"
    "\n"
    "[[remotes.token]]\n"
    "user_id = \"u-1\"\n"
    "token = \"DDDD\"\n"
    "acceptable_root_domains = []\n"
    "\n"
    "[[remotes]]\n"
    "remote = \"https://empty.example\"\n"
    "token = []\n";

TEST(TokenMapToml, WritesTheFixedLayoutAndReadsItBack) {
  auto text = render_token_map(sample_map());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, kSampleText);
  auto map = parse_token_map(*text);
  ASSERT_TRUE(map.has_value()) << error_set::display_string(map.error());
  EXPECT_EQ(*map, sample_map());
}

TEST(TokenMapToml, AnEmptyMapIsOneLine) {
  EXPECT_EQ(render_token_map(TokenMap{}).value(), "remotes = []\n");
  auto map = parse_token_map("remotes = []\n");
  ASSERT_TRUE(map.has_value());
  EXPECT_TRUE(map->remotes.empty());
}

TEST(TokenMapToml, ReadsAnyDocumentOfTheSameShape) {
  const std::string inline_form =
      "# written by hand\n"
      "remotes = [\n"
      "  { remote = 'https://auth.example', extra = 1, token = ["
      "{ user_id = \"u-1\", token = \"AAAA\", acceptable_root_domains = [\"team.example\", \"auth.example\"], "
      "refresh_token = \"BBBB\", note = { any = true } }, "
      "{ user_id = \"u-2\", token = \"CCCC\", acceptable_root_domains = [\"auth.example\"] } ] },\n"
      "  { remote = \"https://auth.example/0123456789abcdef0123456789abcdef\", token = ["
      "{ user_id = \"u-1\", token = \"DDDD\" } ] },\n"
      "  { remote = \"https://empty.example\", token = [] },\n"
      "]\n"
      "[other]\nkey = 2\n";
  auto map = parse_token_map(inline_form);
  ASSERT_TRUE(map.has_value()) << error_set::display_string(map.error());
  EXPECT_EQ(*map, sample_map());
}

TEST(TokenMapToml, RefusesDocumentsOfAnotherShape) {
  const char* const cases[] = {
      "",
      "   \n\t\n",
      "remotes = 1\n",
      "remotes = [1]\n",
      "[remotes]\nremote = \"x\"\ntoken = []\n",
      "[[remotes]]\ntoken = []\n",
      "[[remotes]]\nremote = \"x\"\n",
      "[[remotes]]\nremote = 5\ntoken = []\n",
      "[[remotes]]\nremote = \"x\"\ntoken = [\"t\"]\n",
      "[[remotes]]\nremote = \"x\"\n[[remotes.token]]\ntoken = \"t\"\n",
      "[[remotes]]\nremote = \"x\"\n[[remotes.token]]\nuser_id = \"u\"\n",
      "[[remotes]]\nremote = \"x\"\n[[remotes.token]]\nuser_id = \"u\"\ntoken = \"t\"\nacceptable_root_domains = \"d\"\n",
      "[[remotes]]\nremote = \"x\"\n[[remotes.token]]\nuser_id = \"u\"\ntoken = \"t\"\nacceptable_root_domains = [1]\n",
      "[[remotes]]\nremote = \"x\"\n[[remotes.token]]\nuser_id = \"u\"\ntoken = \"t\"\nrefresh_token = 3\n",
      "remotes = [\n",
      "remotes = []\nremotes = []\n",
  };
  for (const char* text : cases) {
    auto map = parse_token_map(text);
    EXPECT_FALSE(map.has_value()) << text;
    if (!map) {
      EXPECT_FALSE(error_set::display_string(map.error()).empty()) << text;
    }
  }
}

TEST(TokenMapToml, StringsThatNeedEscapesReadBackUnchanged) {
  const std::string texts[] = {
      R"(quote " inside)", R"(back\slash)", "both ' and \"", "line\nbreak\ttab\x01\x7f", "ünïcode ✓",
  };
  for (const std::string& text : texts) {
    TokenMap map;
    map.remotes.push_back(RemoteIdentity{text, {IdentityToken{text, text, {text, text}, text}}});
    auto rendered = render_token_map(map);
    ASSERT_TRUE(rendered.has_value());
    auto read = parse_token_map(*rendered);
    ASSERT_TRUE(read.has_value()) << *rendered;
    EXPECT_EQ(*read, map) << *rendered;
  }
}

TEST(TokenMapToml, ATextThatIsNotUtf8CannotBeWritten) {
  TokenMap map;
  map.remotes.push_back(RemoteIdentity{"https://auth.example", {IdentityToken{"u", "t", {"bad\xff"}, std::nullopt}}});
  auto rendered = render_token_map(map);
  ASSERT_FALSE(rendered.has_value());
  EXPECT_EQ(error_set::display_string(rendered.error()), "a text of the token map is not valid UTF-8");
}

}  // namespace
}  // namespace vesk::credential

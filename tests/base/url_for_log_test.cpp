// The form of a URL in log lines: the user info of its authority is left out, nothing else.
#include "base/url_for_log.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vesk::base {
namespace {

TEST(UrlForLog, LeavesOutUserInfoOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://ann:pw@auth.example/x", "https://auth.example/x"},
      {"https://a@b@auth.example:8443?q=@", "https://auth.example:8443?q=@"},
      {"https://auth.example/p@th", "https://auth.example/p@th"},
      {"vesks://user:token@host/repo", "vesks://host/repo"},
      {"user:token@host/repo", "host/repo"},
      {"host/repo@v2", "host/repo@v2"},
      {"https://auth.example", "https://auth.example"},
      {"", ""},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(url_for_log(url), shown) << url;
}

}  // namespace
}  // namespace vesk::base

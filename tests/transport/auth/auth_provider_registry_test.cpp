// Looking providers up by the scheme of an authentication URL: the built-in provider behind both of
// its schemes, the exact (case-sensitive) scheme before the first "://", and the failures.
#include "transport/auth/auth_provider_registry.h"
#include "transport/auth/yvo_auth_provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "transport/support/failure_text.h"

namespace vesk::transport::auth {
namespace {

using transport::testing::failure_text;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The raw pointers are compared, so one shared instance has to sit behind both schemes; two
// separate providers of the same type would fail.
TEST(AuthProviderRegistry, YvoAuthAndHttpsShareTheBuiltInProvider) {
  auto yvo = find_auth_provider("yvo-auth://auth.example/base");
  auto https = find_auth_provider("https://auth.example/base");
  ASSERT_TRUE(yvo) << failure_text(yvo);
  ASSERT_TRUE(https) << failure_text(https);
  EXPECT_EQ(yvo->get(), https->get());
  EXPECT_NE(dynamic_cast<YvoAuthProvider*>(yvo->get()), nullptr);
}

TEST(AuthProviderRegistry, LookupsFailWithTheSchemeTheyTried) {
  struct Case {
    const char* auth_url;
    const char* message_start;
  };
  const Case cases[] = {
      {"auth.example/base", "invalid auth URL (missing scheme): 'auth.example/base'"},
      {"YVO-AUTH://auth.example", "no authentication implementation registered for scheme 'YVO-AUTH' (available: ["},
      {"://auth.example", "no authentication implementation registered for scheme '' (available: ["},
      {"ftp://auth.example/https://x", "no authentication implementation registered for scheme 'ftp' (available: ["},
  };
  for (const auto& c : cases) {
    auto provider = find_auth_provider(c.auth_url);
    ASSERT_FALSE(provider) << c.auth_url;
    const std::string text = failure_text(provider);
    EXPECT_THAT(text, StartsWith(c.message_start));
    // Only the unknown-scheme messages list what is available. The list is checked piece by piece,
    // since registrations stay in the process and another test may have added a scheme such as
    // "replaced-auth".
    if (text.starts_with("no authentication")) {
      EXPECT_THAT(text, HasSubstr("\"yvo-auth\""));
      EXPECT_THAT(text, HasSubstr("\"https\""));
      EXPECT_THAT(text, HasSubstr("\", \""));
      EXPECT_EQ(text.back(), ')');
    }
  }
}

TEST(AuthProviderRegistry, ARegistrationReplacesTheSchemesProvider) {
  auto first = std::make_shared<YvoAuthProvider>();
  auto second = std::make_shared<YvoAuthProvider>();
  ASSERT_TRUE(register_auth_provider("replaced-auth", first));
  ASSERT_TRUE(register_auth_provider("replaced-auth", second));
  auto found = find_auth_provider("replaced-auth://auth.example");
  ASSERT_TRUE(found) << failure_text(found);
  EXPECT_EQ(found->get(), second.get());
  // A count of 1 is the test's own pointer: the registry dropped its reference to the first
  // provider when the second took the scheme, and kept no copy elsewhere.
  EXPECT_EQ(first.use_count(), 1);
}

}  // namespace
}  // namespace vesk::transport::auth

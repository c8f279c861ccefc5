// Where a token may be sent: the domain match, and the refusal that keeps a token from a remote
// outside its domains.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log/log.h"
#include "credential/domain_check.h"
#include "error_set/traced_text.h"
#include "revision/util/log_capture.h"

namespace vesk::credential {
namespace {

using revision::testing::LogCapture;

// Sets only the issuer and the audience; the remaining claims keep their defaults.
JWTUserInfo claims_for(std::string iss, std::vector<std::string> aud) {
  JWTUserInfo claims;
  claims.iss = std::move(iss);
  claims.aud = std::move(aud);
  return claims;
}

TEST(DomainMatchesAny, MatchesTheDomainAndItsSubdomainsOnly) {
  const std::vector<std::string> domains = {"b.example", "team.example"};
  struct Case {
    const char* host;
    bool matches;
  };
  // A subdomain must end in a dot followed by the domain. "xb.example" ends in "b.example" without
  // that dot and fails, while ".b.example" passes with an empty label in front. Neither letter
  // case nor a trailing dot is normalised.
  const Case cases[] = {
      {"b.example", true},       {"a.b.example", true},      {"x.y.team.example", true},
      {"xb.example", false},     {"example", false},         {"B.example", false},  // exact case
      {"b.example.", false},     {".b.example", true},       {"", false},
      {"team.example.evil", false},
  };
  for (const auto& c : cases) EXPECT_EQ(domain_matches_any(c.host, domains), c.matches) << c.host;
}

// Empty entries need to be skipped explicitly: by plain comparison the host "" would equal the
// entry "", and "." would end in a dot followed by nothing.
TEST(DomainMatchesAny, AnEmptyEntryOrListMatchesNothing) {
  EXPECT_FALSE(domain_matches_any("a.example", std::vector<std::string>{}));
  EXPECT_FALSE(domain_matches_any("", std::vector<std::string>{""}));
  EXPECT_FALSE(domain_matches_any("a.example", std::vector<std::string>{"", ""}));
  EXPECT_FALSE(domain_matches_any(".", std::vector<std::string>{""}));
}

TEST(CheckJwtAudienceDomain, AllowsHostsWithinTheIssuerOrAudience) {
  LogCapture log(base::LogLevel::Trace);
  const JWTUserInfo claims = claims_for("auth.vendor.example", {"team.example"});
  for (const char* host : {"api.team.example", "team.example", "auth.vendor.example", "eu.auth.vendor.example"}) {
    EXPECT_TRUE(check_jwt_audience_domain(claims, host).has_value()) << host;
  }
  // The issuer alone is enough when the audience is empty.
  EXPECT_TRUE(check_jwt_audience_domain(claims_for("issuer.example", {}), "issuer.example").has_value());
  // Captured at Trace, so an accepted host must leave no log record at any level.
  EXPECT_TRUE(log.take().empty());
}

TEST(CheckJwtAudienceDomain, RefusesAnyOtherHostAndLogsWhy) {
  LogCapture log(base::LogLevel::Debug);
  // The last entry contains a quote and a backslash, so the log line below also shows how list
  // entries are escaped.
  const JWTUserInfo claims = claims_for("auth.example", {"team.example", R"(q"uote\d)"});
  // "otherteam.example" ends in "team.example" but has no dot before it, so it counts as a
  // different domain.
  auto checked = check_jwt_audience_domain(claims, "otherteam.example");
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(error_set::traced_to_string(checked.error()),
            "JWT 'aud' does not specify remote domain 'otherteam.example'");
  ASSERT_EQ(checked.error().trace.locations.size(), 1u);
  EXPECT_FALSE(checked.error().trace.locations[0].context);
  EXPECT_NE(checked.error().trace.locations[0].file.find("domain_check.cpp"), std::string_view::npos);

  const auto records = log.take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 2u);
  EXPECT_EQ(records[0].target, "vesk_credential::jwt");
  // The issuer is listed first, followed by the audience in its own order.
  EXPECT_EQ(records[0].message,
            R"(JWT acceptable domains '["auth.example", "team.example", "q\"uote\\d"]' does not contain )"
            R"('otherteam.example' - forbidding JWT leak)");

  // Callers pass the refusal on in their own sets, where it is `Internal` with the same text.
  const auto converted = error_set::convert_into<error_set::LoginError>(std::move(checked.error()));
  // The error was moved into `converted`, so the checks on `checked.error()` have to stay above
  // this point.
  EXPECT_EQ(converted.inner.code(), -1);
  EXPECT_EQ(error_set::traced_to_string(converted), "JWT 'aud' does not specify remote domain 'otherteam.example'");
}

TEST(CheckJwtAudienceDomain, LogsNothingBelowTheThreshold) {
  LogCapture log(base::LogLevel::Info);
  // The threshold affects only the log record: the host is still refused when nothing is written.
  EXPECT_FALSE(check_jwt_audience_domain(claims_for("a.example", {}), "b.example").has_value());
  EXPECT_TRUE(log.take().empty());
}

}  // namespace
}  // namespace vesk::credential

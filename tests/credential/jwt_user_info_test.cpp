// Reading identity tokens: what decodes, what is refused and why, and the records made from them.
#include <gtest/gtest.h>

#include <string>

#include "credential/jwt_user_info.h"
#include "credential/parsed_user_token.h"
#include "credential/token_fixture.h"
#include "error_set/error_object.h"

namespace vesk::credential {
namespace {

using testing::encode_base64url;
using testing::kFullPayload;
using testing::make_token;

// Decodes tokens built from literal JSON and compares the claims, the error kinds and the
// condensed record with expected values. Two layers are covered: decode_jwt_user_info gives the
// header and claims or a JwtError with a kind and a text, while parse_user_token reduces the
// claims to a flat record with the expiry in milliseconds. Both take their input mostly from
// make_token, and the malformed tokens it cannot express are joined by hand from encoded parts.
// The table tests run their rows through one loop and stream a row label or fragment into the
// failure message.
std::string display_of(const JwtError& error) { return error_set::display_string(error); }

TEST(DecodeJwtUserInfo, ReadsEveryClaimAndTheHeader) {
  // The header and claim values expected below come from the shared fixture, so a change to
  // kFullPayload or its default header has to be followed here.
  const auto data = decode_jwt_user_info(make_token(kFullPayload));
  ASSERT_TRUE(data.has_value()) << display_of(data.error());
  EXPECT_EQ(data->header.alg, "RS256");
  EXPECT_EQ(data->header.typ, "JWT");
  EXPECT_EQ(data->header.kid, "k1");
  const JWTUserInfo& claims = data->claims;
  EXPECT_EQ(claims.iss, "auth.team.example");
  EXPECT_EQ(claims.sub, "u-42");
  EXPECT_EQ(claims.name, "Ann Smith");
  EXPECT_EQ(claims.preferred_username, "ann");
  // An optional equals false only when it holds false. This line therefore also shows that the
  // claim was read from the payload, since an absent one would be nullopt and fail the comparison.
  EXPECT_EQ(claims.is_service_account, false);
  EXPECT_EQ(claims.exp, 1700000000u);
  // The audience list keeps the order of the token, which the comparison of whole vectors
  // enforces.
  EXPECT_EQ(claims.aud, (std::vector<std::string>{"team.example", "other.example"}));
}

// Payloads that decode, with the claims that vary from case to case.
TEST(DecodeJwtUserInfo, AcceptsTheClaimFormsTheTokensUse) {
  // A nullopt in `preferred` or `service` means the claim must come back as absent, which differs
  // from a claim that is present and false.
  struct Case {
    const char* what;
    std::string payload;
    std::vector<std::string> aud;
    std::optional<std::string> preferred;
    std::optional<bool> service;
    uint64_t exp;
  };
  // Holds three required claims and ends in a comma, so a row only has to add `exp`, `aud` and any
  // optional claims before its closing brace.
  const std::string base = R"("iss":"i","sub":"","name":"n",)";
  // The row with extra claims repeats the key `a` inside the nested `roles` object and still
  // decodes. Repeated names are refused only at the top level, as the malformed cases of a later
  // test show. The audience `["a","a"]` likewise keeps its repeated entry.
  const std::vector<Case> cases = {
      {"audience as one string", "{" + base + R"("exp":5,"aud":"x"})", {"x"}, {}, {}, 5},
      {"empty audience", "{" + base + R"("exp":5,"aud":[]})", {}, {}, {}, 5},
      {"nulls count as absent",
       "{" + base + R"("exp":5,"aud":[],"preferred_username":null,"is_service_account":null})", {}, {}, {}, 5},
      {"service account", "{" + base + R"("exp":0,"aud":["a","a"],"is_service_account":true})", {"a", "a"}, {}, true, 0},
      {"largest expiry", "{" + base + R"("exp":18446744073709551615,"aud":[]})", {}, {}, {}, UINT64_MAX},
      {"extra claims and nesting ignored",
       "{" + base + R"("exp":1,"aud":[],"roles":{"a":1,"a":2},"nbf":"later","preferred_username":"p"})", {}, "p", {}, 1},
      {"whitespace around the object", " \n{" + base + R"("exp":1,"aud":[]}  )", {}, {}, {}, 1},
  };
  for (const auto& c : cases) {
    const auto data = decode_jwt_user_info(make_token(c.payload));
    // Has to be an assertion that ends the test, because the lines after it dereference the
    // result.
    ASSERT_TRUE(data.has_value()) << c.what << ": " << display_of(data.error());
    EXPECT_EQ(data->claims.aud, c.aud) << c.what;
    EXPECT_EQ(data->claims.preferred_username, c.preferred) << c.what;
    EXPECT_EQ(data->claims.is_service_account, c.service) << c.what;
    EXPECT_EQ(data->claims.exp, c.exp) << c.what;
    EXPECT_EQ(data->claims.sub, "") << c.what;
  }
}

TEST(DecodeJwtUserInfo, NeverLooksAtTheSignatureOrTheClock) {
  // An expiry of 1 is one second after the epoch, so a decoder that compared it with the current
  // time would refuse this token.
  const std::string past = R"({"iss":"i","sub":"s","name":"n","exp":1,"aud":[]})";
  for (const std::string signature : {"x", "", "not base64 at all!", "=="}) {
    EXPECT_TRUE(decode_jwt_user_info(make_token(past, testing::kHeader, signature)).has_value()) << signature;
  }
}

TEST(DecodeJwtUserInfo, RefusesMalformedTokensWithTheCause) {
  using Kind = JwtError::Kind;
  // Valid parts encoded separately let the first rows vary the dots, padding and alphabet of a
  // token while the rest of it stays readable.
  const std::string good_header = encode_base64url(testing::kHeader);
  const std::string good_payload = encode_base64url(kFullPayload);
  const std::string claims = R"("iss":"i","sub":"s","name":"n",)";
  struct Case {
    const char* what;
    std::string token;
    Kind kind;
    // A fragment that must occur somewhere in the displayed error. Matching a part rather than the
    // whole text leaves the remaining wording free to change.
    const char* in_text;
  };
  // The four-part row shows that a token is split from its right end. With `header.x.payload.s`
  // the last two dots cut off `s` and the payload, leaving `header.x` as the header, and its dot
  // is outside the base64url alphabet. That is why the error names the header. For `exp` the
  // written form counts as well as the value: `1e3` is refused although it equals 1000, and
  // 18446744073709551616 is one more than 64 bits hold. In `["a",5]` the bad item is entry 1
  // because entries count from zero.
  const std::vector<Case> cases = {
      {"one dot", good_header + "." + good_payload, Kind::InvalidToken, "invalid token"},
      {"no dot", good_payload, Kind::InvalidToken, "invalid token"},
      {"padded payload", good_header + "." + good_payload + "==.s", Kind::Base64, "struct JWTUserInfo"},
      {"standard alphabet in payload", good_header + "." + encode_base64url(kFullPayload) + "+/.s", Kind::Base64, ""},
      {"four parts", good_header + ".x." + good_payload + ".s", Kind::Base64, "struct Header"},
      {"payload not JSON", make_token("{\"iss\":"), Kind::Json, "syntax error"},
      {"payload not an object", make_token("[1]"), Kind::Json, "expected struct JWTUserInfo"},
      {"trailing text", make_token("{" + claims + R"("exp":1,"aud":[]} x)"), Kind::Json, "syntax error"},
      {"claim named twice", make_token("{" + claims + R"("exp":1,"aud":[],"sub":"t"})"), Kind::Json, "duplicate field `sub`"},
      {"unknown claim named twice", make_token("{" + claims + R"("exp":1,"aud":[],"x":1,"x":2})"), Kind::Json, "duplicate field `x`"},
      {"name missing", make_token(R"({"iss":"i","sub":"s","exp":1,"aud":[]})"), Kind::Json, "missing field `name`"},
      {"exp missing", make_token("{" + claims + R"("aud":[]})"), Kind::Json, "missing field `exp`"},
      {"aud missing", make_token("{" + claims + R"("exp":1})"), Kind::Json, "missing field `aud`"},
      {"sub a number", make_token(R"({"iss":"i","sub":7,"name":"n","exp":1,"aud":[]})"), Kind::Json, "field `sub`"},
      {"name null", make_token(R"({"iss":"i","sub":"s","name":null,"exp":1,"aud":[]})"), Kind::Json, "field `name`"},
      {"service flag a string", make_token("{" + claims + R"("exp":1,"aud":[],"is_service_account":"yes"})"), Kind::Json, "is_service_account"},
      {"preferred name a number", make_token("{" + claims + R"("exp":1,"aud":[],"preferred_username":1})"), Kind::Json, "preferred_username"},
      {"exp negative", make_token("{" + claims + R"("exp":-1,"aud":[]})"), Kind::Json, "field `exp`"},
      {"exp fractional", make_token("{" + claims + R"("exp":1.5,"aud":[]})"), Kind::Json, "field `exp`"},
      {"exp with exponent", make_token("{" + claims + R"("exp":1e3,"aud":[]})"), Kind::Json, "field `exp`"},
      {"exp past 64 bits", make_token("{" + claims + R"("exp":18446744073709551616,"aud":[]})"), Kind::Json, "field `exp`"},
      {"exp a string", make_token("{" + claims + R"("exp":"1","aud":[]})"), Kind::Json, "field `exp`"},
      {"aud a number", make_token("{" + claims + R"("exp":1,"aud":5})"), Kind::Json, "neither a string nor an array"},
      {"aud with a number", make_token("{" + claims + R"("exp":1,"aud":["a",5]})"), Kind::Json, "entry 1"},
      {"header without alg", make_token(kFullPayload, R"({"typ":"JWT"})"), Kind::Json, "missing field `alg`"},
      {"header with unknown alg", make_token(kFullPayload, R"({"alg":"XX999"})"), Kind::UnknownAlgorithm, "algorithm"},
      {"header not JSON", make_token(kFullPayload, "not json"), Kind::Json, "struct Header"},
      {"header alg twice", make_token(kFullPayload, R"({"alg":"HS256","alg":"RS256"})"), Kind::Json, "duplicate field `alg`"},
  };
  for (const auto& c : cases) {
    const auto data = decode_jwt_user_info(c.token);
    ASSERT_FALSE(data.has_value()) << c.what;
    // The kind tells which stage refused the token: its dots, its base64, its JSON or the
    // algorithm name. A row that failed at another stage would be caught here even if its text
    // happened to match.
    EXPECT_EQ(data.error().kind(), c.kind) << c.what << ": " << display_of(data.error());
    EXPECT_NE(display_of(data.error()).find(c.in_text), std::string::npos) << c.what << ": " << display_of(data.error());
  }
}

TEST(DecodeJwtUserInfo, ErrorTextsQuoteNothingOfTheToken) {
  const std::string secret = "hunter2-secret";
  // The secret is placed where an error message is most likely to repeat input: in a claim next to
  // one of the wrong type, as stray text that breaks the syntax, and as the offending value of
  // `exp` itself.
  const std::vector<std::string> tokens = {
      make_token(R"({"iss":")" + secret + R"(","sub":1})"),
      make_token(R"({"iss":")" + secret + R"(" )" + secret + "}"),
      make_token(R"({"iss":"i","sub":"s","name":"n","exp":")" + secret + R"(","aud":[]})"),
  };
  for (const auto& token : tokens) {
    const auto data = decode_jwt_user_info(token);
    ASSERT_FALSE(data.has_value());
    EXPECT_EQ(display_of(data.error()).find(secret), std::string::npos) << display_of(data.error());
    // The debug form is checked as well as the display form, since it is rendered separately and
    // could expose details that the display text omits.
    EXPECT_EQ(error_set::debug_string(data.error()).find(secret), std::string::npos);
  }
}

TEST(IdentityDomains, AreTheIssuerThenEveryAudienceEntry) {
  JWTUserInfo claims;
  claims.iss = "auth.example";
  // The repeated `b.example` and the unsorted order are deliberate: the result must be neither
  // sorted nor stripped of duplicates, and the issuer always comes first.
  claims.aud = {"b.example", "a.example", "b.example"};
  EXPECT_EQ(identity_domains(claims),
            (std::vector<std::string>{"auth.example", "b.example", "a.example", "b.example"}));
  claims.aud.clear();
  EXPECT_EQ(identity_domains(claims), (std::vector<std::string>{"auth.example"}));
}

TEST(ParseUserToken, CondensesTheClaimsAndKeepsTheText) {
  const std::string token = make_token(kFullPayload);
  const auto parsed = parse_user_token(token);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->user_id, "u-42");
  EXPECT_EQ(parsed->name, "Ann Smith");
  // The record holds the complete token text, signature included, and not just what was decoded
  // from it.
  EXPECT_EQ(parsed->token, token);
  EXPECT_EQ(parsed->preferred_username, "ann");
  // The claim counts seconds and the record milliseconds: 1700000000 becomes 1700000000000.
  EXPECT_EQ(parsed->expires_at, 1700000000000u);
  EXPECT_FALSE(parsed->service_account);
}

TEST(ParseUserToken, FillsAbsentClaimsAndMapsExpiryToMilliseconds) {
  struct Case {
    // A fragment of JSON members, spliced in after the comma that ends the fixed part of the
    // payload below.
    const char* extra;
    uint64_t expires_at;
    bool service;
  };
  // UINT64_MAX divided by 1000 is 18446744073709551.615, so 18446744073709551 is the last number
  // of seconds whose product fits. One second more gives 18446744073709552000, which would wrap to
  // 384 and make a token from the far future look long expired. The conversion therefore stops at
  // UINT64_MAX.
  const Case cases[] = {
      {R"("exp":1)", 1000, false},                                      // long past: still read
      {R"("exp":0,"is_service_account":true)", 0, true},
      {R"("exp":18446744073709551)", 18446744073709551000u, false},     // largest exact product
      {R"("exp":18446744073709552)", UINT64_MAX, false},                // too far out: never wraps
      {R"("exp":18446744073709551615)", UINT64_MAX, false},
  };
  for (const auto& c : cases) {
    const std::string payload = std::string(R"({"iss":"i","sub":"s","name":"n","aud":[],)") + c.extra + "}";
    const auto parsed = parse_user_token(make_token(payload));
    ASSERT_TRUE(parsed.has_value()) << c.extra;
    EXPECT_EQ(parsed->preferred_username, "") << c.extra;
    EXPECT_EQ(parsed->expires_at, c.expires_at) << c.extra;
    EXPECT_EQ(parsed->service_account, c.service) << c.extra;
  }
}

TEST(ParseUserToken, IsNoneForAnUnreadableToken) {
  EXPECT_FALSE(parse_user_token("").has_value());
  // `a.b` has one dot and fails at the split, while the token in the next line is well formed but
  // lacks required claims. Both end in the same missing value.
  EXPECT_FALSE(parse_user_token("a.b").has_value());
  EXPECT_FALSE(parse_user_token(make_token(R"({"iss":"i"})")).has_value());
}

TEST(ParseUserToken, DebugTextRedactsTheToken) {
  auto parsed = parse_user_token(make_token(kFullPayload));
  ASSERT_TRUE(parsed.has_value());
  std::string text;
  append_debug_text(text, *parsed);
  EXPECT_EQ(text,
            R"(ParsedUserToken { user_id: "u-42", name: "Ann Smith", token: <redacted>, )"
            R"(preferred_username: "ann", expires_at: 1700000000000, service_account: false })");
  // Searching for only the first ten characters also catches a shortened preview of the token,
  // which a search for the whole text would miss.
  EXPECT_EQ(text.find(parsed->token.substr(0, 10)), std::string::npos);
}

}  // namespace
}  // namespace vesk::credential

// An identity token as a server or the token store hands it over. The first byte chooses what the
// rest of the input is: the claims (JSON) of a token with a usual header, the header (JSON) of a
// token with every claim, or the whole token text. Reading gives the claims or an error; the
// domains a token may be sent to are its issuer and its audience, the token record agrees with the
// claims, and its debug text never shows the token.
#include <string>

#include "credential/jwt_user_info.h"
#include "credential/parsed_user_token.h"
#include "credential/token_fixture.h"
#include "fuzz_input.h"

using namespace vesk::credential;

namespace {

std::string token_of(vesk::fuzz::FuzzInput& input) {
  const uint8_t kind = input.byte();
  const auto rest = input.rest();
  const std::string text(rest.begin(), rest.end());
  switch (kind % 3) {
    case 0: return testing::make_token(text);
    case 1: return testing::make_token(testing::kFullPayload, text);
    default: return text;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vesk::fuzz::FuzzInput input(data, size);
  const std::string token = token_of(input);
  auto decoded = decode_jwt_user_info(token);
  auto record = parse_user_token(token);
  if (!decoded) {
    VESK_FUZZ_CHECK(!record.has_value());
    return 0;
  }
  const auto domains = identity_domains(decoded->claims);
  VESK_FUZZ_CHECK(domains.size() == decoded->claims.aud.size() + 1 && domains.front() == decoded->claims.iss);
  VESK_FUZZ_CHECK(record && record->token == token && record->user_id == decoded->claims.sub);
  std::string debug;
  append_debug_text(debug, *record);
  VESK_FUZZ_CHECK(token.size() < 8 || debug.find(token) == std::string::npos);
  return 0;
}

/*
 * Builds the user-token record from a token's text by way of the JWT decoder, and writes the
 * record's debug text. Any decoding error becomes an empty result, so the reason is lost to the
 * caller.
 */
#include "credential/parsed_user_token.h"

#include <limits>
#include <utility>

#include "credential/jwt_user_info.h"
#include "error_set/debug_record.h"
#include "error_set/debug_text.h"

namespace vesk::credential {
namespace {

constexpr std::string_view kRedacted = "<redacted>";

// Seconds to milliseconds; an expiry too far out for milliseconds stays as far out as it can.
uint64_t seconds_to_millis(uint64_t seconds) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // The limit is tested by division because the product itself could wrap: 1700000000 becomes
  // 1700000000000, while anything above 18446744073709551 gives the maximum.
  return seconds > kMax / 1000 ? kMax : seconds * 1000;
}

}  // namespace

std::optional<ParsedUserToken> parse_user_token(std::string token) {
  // Decoding reads `token` in place, so it must come before the text is moved into the record.
  auto decoded = decode_jwt_user_info(token);
  if (!decoded) return std::nullopt;
  JWTUserInfo& claims = decoded->claims;
  return ParsedUserToken{
      .user_id = std::move(claims.sub),
      .name = std::move(claims.name),
      .token = std::move(token),
      .preferred_username = std::move(claims.preferred_username).value_or(std::string()),
      .expires_at = seconds_to_millis(claims.exp),
      .service_account = claims.is_service_account.value_or(false),
  };
}

void append_debug_text(std::string& out, const ParsedUserToken& record) {
  error_set::DebugRecord writer(out, "ParsedUserToken");
  error_set::append_debug_quoted(writer.field("user_id"), record.user_id);
  error_set::append_debug_quoted(writer.field("name"), record.name);
  // The constant is written in place of the token; quoting the field like its neighbours would put
  // the secret into logs.
  writer.field("token") += kRedacted;
  error_set::append_debug_quoted(writer.field("preferred_username"), record.preferred_username);
  writer.number("expires_at", record.expires_at);
  writer.boolean("service_account", record.service_account);
  writer.finish();
}

}  // namespace vesk::credential

/*
 * Turns the text of a JSON Web Token into a typed header and claims, or into a JwtError that tells
 * which step failed. decode_jwt_user_info cuts the token at its last two dots; the header and
 * payload parts each go through decode_part and parse_object, then through read_header or
 * read_claims, which check one field at a time. The first failure ends the work and is handed up
 * unchanged. Success means only that the claims are readable: the signature is not verified and
 * the expiry is not compared with the clock here.
 */
#include "credential/jwt_user_info.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/base64url.h"
#include "error_set/debug_record.h"
#include "error_set/debug_text.h"

namespace vesk::credential {
namespace {

using nlohmann::json;

// These names appear in error texts to tell which part of the token was at fault.
constexpr std::string_view kClaimsRecord = "struct JWTUserInfo";
constexpr std::string_view kHeaderRecord = "struct Header";

// The signature algorithms a header may name (JWS algorithms, RFC 7518 and RFC 8037).
constexpr std::array<std::string_view, 14> kAlgorithms = {
    "HS256", "HS384", "HS512", "RS256", "RS384", "RS512", "ES256",
    "ES384", "ES512", "PS256", "PS384", "PS512", "EdDSA", "none"};

std::unexpected<JwtError> json_error(std::string detail) {
  return std::unexpected(JwtError(JwtError::Kind::Json, std::move(detail)));
}

// The JSON type of a value, as error texts name it (never the value itself).
std::string_view type_name(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean";
    case json::value_t::number_integer:
      // The parser uses this type only for whole numbers written with a minus sign; others are
      // unsigned, or floating-point when they exceed 64 bits.
      return "negative integer";
    case json::value_t::number_unsigned:
      return "integer";
    case json::value_t::number_float:
      return "floating-point number";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "array";
    case json::value_t::object:
      return "object";
    default:
      return "value";
  }
}

std::string invalid_type(std::string_view field, std::string_view record, const json& value,
                         std::string_view expected) {
  return fmt::format("invalid type {} for field `{}` of {}, expected {}", type_name(value), field,
                     record, expected);
}

// Parses one JSON object, refusing a key that its top level names twice. Nested objects (inside
// claims that are not read) are not checked. The texts name positions only.
std::expected<json, JwtError> parse_object(std::string_view text, std::string_view record) {
  // The parsed object keeps one value per key, so a repeated name can no longer be seen
  // afterwards; the callback records names while parsing runs.
  std::set<std::string, std::less<>> keys;
  std::string duplicate;
  const json::parser_callback_t callback = [&](int depth, json::parse_event_t event, json& parsed) {
    // Keys of the outermost object arrive at depth 1, those of nested objects deeper. Once a
    // repeated name is recorded, later keys are not compared.
    if (event == json::parse_event_t::key && depth == 1 && duplicate.empty()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (!keys.insert(key).second) duplicate = key;
    }
    // True keeps the parsed element; false would drop it from the result.
    return true;
  };
  json value;
  try {
    // Syntax errors come out as exceptions and are turned into JwtError below, so none of the
    // library's exceptions for bad input passes this function.
    value = json::parse(text.begin(), text.end(), callback);
  } catch (const json::parse_error& error) {
    // The library's own message can quote the input, so only the byte position is used. This
    // handler must precede the general one, its base class.
    return json_error(fmt::format("syntax error at byte {} while reading {}", error.byte, record));
  } catch (const json::exception& error) {
    // Catches input that is well formed but cannot be stored, such as the number 1e999.
    return json_error(fmt::format("unreadable {} (error {})", record, error.id));
  }
  if (!value.is_object()) {
    return json_error(fmt::format("invalid type {}, expected {}", type_name(value), record));
  }
  // Checked after the parse, so a syntax error or a value that is not an object is reported in
  // preference to a duplicate.
  if (!duplicate.empty()) return json_error(fmt::format("duplicate field `{}` in {}", duplicate, record));
  return value;
}

// The pointer leads into the given object and is valid only while that object lives. A field
// holding JSON null is found, so callers decide whether null counts as absent.
const json* find_field(const json& object, std::string_view field) {
  const auto it = object.find(field);
  return it == object.end() ? nullptr : &*it;
}

// JSON null is a wrong type here, not a missing field; an empty string is accepted.
std::expected<std::string, JwtError> required_text(const json& object, std::string_view field,
                                                   std::string_view record) {
  const json* value = find_field(object, field);
  if (value == nullptr) return json_error(fmt::format("missing field `{}` in {}", field, record));
  if (!value->is_string()) return json_error(invalid_type(field, record, *value, "a string"));
  return value->get<std::string>();
}

// A field that may be absent; JSON null counts as absent.
std::expected<std::optional<std::string>, JwtError> optional_text(const json& object, std::string_view field,
                                                                  std::string_view record) {
  const json* value = find_field(object, field);
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return json_error(invalid_type(field, record, *value, "a string"));
  return value->get<std::string>();
}

std::expected<std::optional<bool>, JwtError> optional_flag(const json& object, std::string_view field) {
  const json* value = find_field(object, field);
  if (value == nullptr || value->is_null()) return std::optional<bool>();
  if (!value->is_boolean()) return json_error(invalid_type(field, kClaimsRecord, *value, "a boolean"));
  return value->get<bool>();
}

// A whole number from 0 to 2^64-1, written without fraction or exponent.
std::expected<uint64_t, JwtError> required_seconds(const json& object, std::string_view field) {
  const json* value = find_field(object, field);
  if (value == nullptr) return json_error(fmt::format("missing field `{}` in {}", field, kClaimsRecord));
  // 3600 passes, while -1, 3.6e3 and 18446744073709551616 (2^64) are stored as other number types
  // and refused.
  if (!value->is_number_unsigned()) {
    return json_error(invalid_type(field, kClaimsRecord, *value, "an unsigned 64-bit integer"));
  }
  return value->get<uint64_t>();
}

// The audience: one string (a list of one) or an array of strings.
std::expected<std::vector<std::string>, JwtError> required_audience(const json& object) {
  const json* value = find_field(object, "aud");
  if (value == nullptr) return json_error(fmt::format("missing field `aud` in {}", kClaimsRecord));
  if (value->is_string()) return std::vector<std::string>{value->get<std::string>()};
  // An empty array is accepted and gives an empty list, which leaves the issuer as the only
  // identity domain.
  if (value->is_array()) {
    std::vector<std::string> entries;
    entries.reserve(value->size());
    for (size_t i = 0; i < value->size(); ++i) {
      const json& entry = (*value)[i];
      // One bad entry refuses the whole audience: ["a", 5] fails with "entry 1 is integer",
      // counting from 0.
      if (!entry.is_string()) {
        return json_error(fmt::format(
            "field `aud` of {} is neither a string (found an array) nor an array of strings "
            "(entry {} is {})",
            kClaimsRecord, i, type_name(entry)));
      }
      entries.push_back(entry.get<std::string>());
    }
    return entries;
  }
  // JSON null ends up here as well, reported as "found null".
  return json_error(fmt::format(
      "field `aud` of {} is neither a string nor an array of strings (found {})", kClaimsRecord,
      type_name(*value)));
}

std::expected<JwtHeader, JwtError> read_header(const json& object) {
  JwtHeader header;
  auto alg = required_text(object, "alg", kHeaderRecord);
  if (!alg) return std::unexpected(std::move(alg.error()));
  // The comparison is exact, so "hs256" is refused. The error carries no detail, and write_display
  // has a fixed sentence for it.
  if (std::find(kAlgorithms.begin(), kAlgorithms.end(), *alg) == kAlgorithms.end()) {
    return std::unexpected(JwtError(JwtError::Kind::UnknownAlgorithm, ""));
  }
  header.alg = std::move(*alg);
  // Each row pairs a JSON name with the member it fills. The pointers refer to the local header,
  // so the table must not outlive it.
  const std::pair<std::string_view, std::optional<std::string>*> optional_fields[] = {
      {"typ", &header.typ}, {"cty", &header.cty}, {"jku", &header.jku},      {"kid", &header.kid},
      {"x5u", &header.x5u}, {"x5t", &header.x5t}, {"x5t#S256", &header.x5t_s256}};
  for (const auto& [field, target] : optional_fields) {
    auto value = optional_text(object, field, kHeaderRecord);
    if (!value) return std::unexpected(std::move(value.error()));
    *target = std::move(*value);
  }
  return header;
}

// Checks run in a fixed order: iss, sub, name, preferred_username, is_service_account, exp, aud.
// With several bad claims only the first in that order is reported, and claims not listed here are
// ignored.
std::expected<JWTUserInfo, JwtError> read_claims(const json& object) {
  JWTUserInfo claims;
  const std::pair<std::string_view, std::string*> texts[] = {
      {"iss", &claims.iss}, {"sub", &claims.sub}, {"name", &claims.name}};
  for (const auto& [field, target] : texts) {
    auto value = required_text(object, field, kClaimsRecord);
    if (!value) return std::unexpected(std::move(value.error()));
    *target = std::move(*value);
  }
  auto preferred = optional_text(object, "preferred_username", kClaimsRecord);
  if (!preferred) return std::unexpected(std::move(preferred.error()));
  claims.preferred_username = std::move(*preferred);
  auto service = optional_flag(object, "is_service_account");
  if (!service) return std::unexpected(std::move(service.error()));
  // Absent and null both leave this empty, which stays distinct from an explicit false.
  claims.is_service_account = *service;
  auto exp = required_seconds(object, "exp");
  if (!exp) return std::unexpected(std::move(exp.error()));
  claims.exp = *exp;
  auto aud = required_audience(object);
  if (!aud) return std::unexpected(std::move(aud.error()));
  claims.aud = std::move(*aud);
  return claims;
}

// A failure in the encoding gives the kind Base64, and one in the decoded text gives Json; the
// record name serves only the error texts.
std::expected<json, JwtError> decode_part(std::string_view part, std::string_view record) {
  auto bytes = base::decode_base64url_unpadded(part);
  if (!bytes) {
    return std::unexpected(JwtError(
        JwtError::Kind::Base64, fmt::format("{} of {}", base::base64_error_text(bytes.error()), record)));
  }
  return parse_object(*bytes, record);
}

std::string_view kind_text(JwtError::Kind kind) {
  switch (kind) {
    case JwtError::Kind::InvalidToken:
      return "InvalidToken";
    case JwtError::Kind::Base64:
      return "Base64";
    case JwtError::Kind::Json:
      return "Json";
    case JwtError::Kind::UnknownAlgorithm:
      return "UnknownAlgorithm";
  }
  return "InvalidToken";
}

}  // namespace

// Appends to the given text. Both fields go in before finish() closes the record.
void JwtError::write_debug(std::string& out) const {
  error_set::DebugRecord record(out, "JwtError");
  record.field("kind") += kind_text(kind_);
  error_set::append_debug_quoted(record.field("detail"), detail_);
  record.finish();
}

void JwtError::write_display(std::string& out) const {
  switch (kind_) {
    case Kind::InvalidToken:
      out += "invalid token: fewer than three parts";
      // This kind and UnknownAlgorithm are created here with an empty detail, so they return
      // before it is appended. The other two give texts such as "JSON error: missing field `exp`
      // in struct JWTUserInfo".
      return;
    case Kind::UnknownAlgorithm:
      out += "invalid algorithm: the header names no known signature algorithm";
      return;
    case Kind::Base64:
      out += "base64 decoding failed: ";
      break;
    case Kind::Json:
      out += "JSON error: ";
      break;
  }
  out += detail_;
}

std::expected<JwtData, JwtError> decode_jwt_user_info(std::string_view token) {
  // Searching from the end finds the signature dot first, then the payload dot. A leading dot
  // needs its own case: 0 - 1 would wrap to npos, and the second search would find the same dot
  // again.
  const size_t signature_dot = token.rfind('.');
  const size_t payload_dot = signature_dot == std::string_view::npos || signature_dot == 0
                                 ? std::string_view::npos
                                 : token.rfind('.', signature_dot - 1);
  if (payload_dot == std::string_view::npos) {
    return std::unexpected(JwtError(JwtError::Kind::InvalidToken, ""));
  }
  // The header is fully checked before the payload is decoded, so its errors win when both parts
  // are bad.
  auto header_object = decode_part(token.substr(0, payload_dot), kHeaderRecord);
  if (!header_object) return std::unexpected(std::move(header_object.error()));
  auto header = read_header(*header_object);
  if (!header) return std::unexpected(std::move(header.error()));
  // For "aa.bbb.cc" the dots are at 2 and 6, so the payload starts at 3 and has 6 - 2 - 1 = 3
  // characters. What follows the last dot is not read.
  auto claims_object = decode_part(token.substr(payload_dot + 1, signature_dot - payload_dot - 1), kClaimsRecord);
  if (!claims_object) return std::unexpected(std::move(claims_object.error()));
  auto claims = read_claims(*claims_object);
  if (!claims) return std::unexpected(std::move(claims.error()));
  return JwtData{std::move(*header), std::move(*claims)};
}

// The issuer comes first, then the audience in token order. Duplicates and empty entries are kept;
// the domain check skips empty ones.
std::vector<std::string> identity_domains(const JWTUserInfo& claims) {
  std::vector<std::string> domains;
  domains.reserve(claims.aud.size() + 1);
  domains.push_back(claims.iss);
  domains.insert(domains.end(), claims.aud.begin(), claims.aud.end());
  return domains;
}

}  // namespace vesk::credential

// Identity tokens as the client reads them: the claims of a user or repository token (JSON Web
// Token) and its header. The client holds no key, so it never verifies a token: it reads the claims
// to learn who the user is, when the token expires and to which domains it may be sent. Decoding is
// pure and safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error_set/error_object.h"

namespace vesk::credential {

// The claims of a token. Only `preferred_username` and `is_service_account` may be absent.
struct JWTUserInfo {
  std::string iss;
  std::string sub;
  std::string name;
  std::optional<std::string> preferred_username;
  std::optional<bool> is_service_account;
  // Seconds since the Unix epoch.
  uint64_t exp = 0;
  std::vector<std::string> aud;
};

// The token's header; read and handed back, used for nothing.
struct JwtHeader {
  std::string alg;
  std::optional<std::string> typ;
  std::optional<std::string> cty;
  std::optional<std::string> jku;
  std::optional<std::string> kid;
  std::optional<std::string> x5u;
  std::optional<std::string> x5t;
  std::optional<std::string> x5t_s256;
};

struct JwtData {
  JwtHeader header;
  JWTUserInfo claims;
};

// Why a token could not be read. Its texts name claims and positions, never a value of the token.
class JwtError final : public error_set::ErrorObject {
 public:
  enum class Kind { InvalidToken, Base64, Json, UnknownAlgorithm };
  JwtError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  void write_debug(std::string& out) const override;
  void write_display(std::string& out) const override;
  error_set::ErrorTypeId type_id() const override { return error_set::type_id_of<JwtError>(); }
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
  std::string detail_;
};

// Reads the header and the claims of `token` ("header.payload.signature", each part base64url
// without padding). The signature part is not looked at; expiry, audience and issuer are not
// checked here. Unknown claims are ignored; a claim named twice is refused.
std::expected<JwtData, JwtError> decode_jwt_user_info(std::string_view token);

// The domains a token may be sent to: its issuer, then every audience entry in order.
std::vector<std::string> identity_domains(const JWTUserInfo& claims);

}  // namespace vesk::credential

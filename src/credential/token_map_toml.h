// The TOML form of the token map. Reading accepts any TOML document of the map's shape (keys the
// records do not name are ignored); writing gives one fixed layout: a `[[remotes]]` section per
// entry key followed by a `[[remotes.token]]` section per identity, fields in record order, string
// arrays of two or more elements spread over indented lines. Pure functions.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "credential/token_map.h"
#include "error_set/error_object.h"

namespace vesk::credential {

// Why a token map text could not be read or written.
class TokenMapTomlError final : public error_set::ErrorObject {
 public:
  explicit TokenMapTomlError(std::string message) : message_(std::move(message)) {}
  void write_debug(std::string& out) const override;
  void write_display(std::string& out) const override { out += message_; }
  error_set::ErrorTypeId type_id() const override { return error_set::type_id_of<TokenMapTomlError>(); }

 private:
  std::string message_;
};

std::expected<TokenMap, TokenMapTomlError> parse_token_map(std::string_view text);

// Fails only for a text that is not valid UTF-8, which TOML cannot hold.
std::expected<std::string, TokenMapTomlError> render_token_map(const TokenMap& map);

}  // namespace vesk::credential

// URLs as remotes are written: parsed the way web clients parse them (special schemes such as
// https get a lower-cased, IDNA-normalised host; other schemes keep the host as written) and
// serialised again. The serialised form leaves out any user info, so that credentials written
// into a URL never travel on as part of a key, a log line or a message. Pure; safe from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "error_set/error_object.h"

namespace vesk::credential {

struct ParsedUrl {
  enum class HostKind { None, Domain, Ipv4, Ipv6 };
  // The normalised URL: scheme, host, port (unless the scheme's default), path, query, fragment.
  std::string serialization;
  HostKind host_kind = HostKind::None;
  // The host as serialised: a bracketed IPv6 address, a dotted IPv4 address or the domain.
  std::string host;
  // The path as serialised ("/" at least for a special scheme; may be empty otherwise).
  std::string path;
};

// Why a text is not a URL.
class UrlParseError final : public error_set::ErrorObject {
 public:
  explicit UrlParseError(std::string_view reason) : reason_(reason) {}
  void write_debug(std::string& out) const override;
  void write_display(std::string& out) const override { out += reason_; }
  error_set::ErrorTypeId type_id() const override { return error_set::type_id_of<UrlParseError>(); }
  std::string_view reason() const { return reason_; }

 private:
  std::string_view reason_;
};

std::expected<ParsedUrl, UrlParseError> parse_url(std::string_view text);

// The port written after the host of a parsed URL: its digits, or empty when the URL names none (the
// scheme's default port is never serialised).
std::string explicit_port(const ParsedUrl& url);

}  // namespace vesk::credential

/*
 * Turns a URL text into normalised parts and one serialised string, or a UrlParseError. parse_url
 * strips the input, reads the scheme and rewrites the rest into a form that liburiparser accepts.
 * The library splits the authority, whose host and port are then checked, while path, query and
 * fragment are cut from the rewritten text itself. A non-null SpecialScheme pointer selects the
 * web rules throughout; null keeps the host as the parser found it. The result is assembled from
 * the checked pieces, and user info drops out because it is never copied. explicit_port reads a
 * port back out of such a result.
 */
#include "credential/url.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include <idn2.h>
#include <uriparser/Uri.h>

#include "credential/idn_library.h"
#include "credential/uri_library.h"
#include "error_set/debug_record.h"
#include "error_set/debug_text.h"

namespace vesk::credential {
namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

struct SpecialScheme {
  std::string_view name;
  // A port read from a URL is never negative, so -1 can match none.
  int default_port;  // -1: none
};

constexpr std::array<SpecialScheme, 6> kSpecialSchemes = {{
    {"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};

// Expects the scheme in lower case, as read_scheme returns it. The pointer refers to the static
// table and stays valid; null means that the scheme has no special rules.
const SpecialScheme* special_scheme(std::string_view scheme) {
  for (const auto& special : kSpecialSchemes) {
    if (special.name == scheme) return &special;
  }
  return nullptr;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Valid only for a character that is_hex accepts: 'F' gives 'f' - 'a' + 10 = 15.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return to_lower(c) - 'a' + 10;
}

// Leading and trailing controls and spaces go; tabs and line breaks go wherever they stand.
std::string strip_input(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<uint8_t>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<uint8_t>(text[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') out += text[i];
  }
  return out;
}

// The scheme, lower-cased, or none when the text does not start with one.
std::optional<std::string> read_scheme(std::string_view text) {
  if (text.empty() || !is_alpha(text[0])) return std::nullopt;
  std::string scheme;
  for (char c : text) {
    // Only a colon ends a scheme, so "localhost:8080" reads as the scheme "localhost" and not as a
    // host with a port.
    if (c == ':') return scheme;
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme += to_lower(c);
  }
  return std::nullopt;
}

// Whether a "%" at `i` starts an escape of two hexadecimal digits.
bool is_percent_escape(std::string_view text, size_t i) {
  return text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2]);
}

void percent_encode(std::string& out, char c) {
  // The unsigned copy keeps the shifted value within 0 to 15; a negative char would index outside
  // the digits. Byte 0xE9 becomes "%E9".
  const auto byte = static_cast<uint8_t>(c);
  out += '%';
  constexpr std::string_view kUpperHex = "0123456789ABCDEF";
  out += kUpperHex[byte >> 4];
  out += kUpperHex[byte & 0xF];
}

bool needs_encoding_outside_authority(std::string_view text, size_t i) {
  const char c = text[i];
  // An escape that is already there stays, so "%41" is not encoded twice, while a stray "%" is
  // encoded: "50%" becomes "50%25".
  if (c == '%') return !is_percent_escape(text, i);
  return std::string_view(" \"<>\\^`{|}").find(c) != std::string_view::npos;
}

// The part after "scheme:" in the form the RFC 3986 parser accepts: for special schemes
// backslashes before the query count as slashes and any run of slashes introduces the authority;
// bytes outside ASCII are percent-encoded, and so are characters that web clients encode in paths,
// queries and fragments. Characters of the authority other than non-ASCII bytes are left for the
// parser to refuse.
std::string normalise_rest(std::string_view rest, const SpecialScheme* special) {
  std::string text(rest);
  if (special != nullptr) {
    // From the first "?" or "#" on, a backslash is data and not a separator, so the replacement
    // stops there. With neither present, npos lets the loop run over the whole text.
    const size_t query = text.find_first_of("?#");
    for (size_t i = 0; i < text.size() && i < query; ++i) {
      if (text[i] == '\\') text[i] = '/';
    }
    const size_t slashes = text.find_first_not_of('/');
    const size_t count = slashes == std::string::npos ? text.size() : slashes;
    if (special->name != "file") {
      text = "//" + text.substr(count);
    } else if (count < 2) {
      // With fewer than two slashes a file URL names no host, so an empty authority is put in
      // front: "file:/a" and "file:a" both give "///a". Two or more slashes are left as they are.
      text = "//" + (count == 1 ? text : "/" + text);
    }
  }
  const bool has_authority = text.starts_with("//");
  // Zero when there is no authority, so that the loop below treats the whole text as lying outside
  // it.
  const size_t authority_end = has_authority ? std::min(text.find_first_of("/?#", 2), text.size()) : 0;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const bool in_authority = i < authority_end;
    // Bytes outside ASCII are encoded in the authority too, because the parser takes ASCII only.
    // special_host decodes the host again before the IDNA step, so a UTF-8 "é" travels through the
    // parser as "%C3%A9".
    if (static_cast<uint8_t>(text[i]) >= 0x80 || (!in_authority && needs_encoding_outside_authority(text, i))) {
      percent_encode(out, text[i]);
    } else {
      out += text[i];
    }
  }
  return out;
}

// Decodes once, from left to right, and copies a "%" that starts no escape: "%2541" gives "%41",
// not "A".
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (is_percent_escape(text, i)) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// "%" is among the refused characters, so a host that still holds one after the single decoding
// pass is an error.
bool forbidden_in_domain(char c) {
  const auto byte = static_cast<uint8_t>(c);
  return byte <= 0x20 || byte == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

// Labels that start with "xn--", in either case, go through the IDN library as well instead of
// being taken as written.
bool needs_idna(std::string_view host) {
  for (char c : host) {
    if (static_cast<uint8_t>(c) >= 0x80) return true;
  }
  for (size_t start = 0; start <= host.size();) {
    const size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view label = host.substr(start, dot - start);
    if (label.size() >= 4 && to_lower(label[0]) == 'x' && to_lower(label[1]) == 'n' && label[2] == '-' &&
        label[3] == '-') {
      return true;
    }
    start = dot + 1;
  }
  return false;
}

// The ASCII form of a domain: lower-cased, international labels in their IDNA (punycode) form.
std::expected<std::string, UrlParseError> domain_to_ascii(const std::string& domain) {
  // A plain ASCII host is finished here, without opening the IDN library.
  if (!needs_idna(domain)) {
    std::string out(domain);
    for (char& c : out) c = to_lower(c);
    return out;
  }
  if (auto loaded = load_idn_library(); !loaded) return std::unexpected(UrlParseError(loaded.error()));
  char* ascii = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(domain.c_str()),
                                reinterpret_cast<uint8_t**>(&ascii), IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) return std::unexpected(UrlParseError("invalid international domain name"));
  std::string out(ascii);
  // The library allocated the buffer, so it is released with idn2_free, after the copy has been
  // taken.
  idn2_free(ascii);
  return out;
}

// Yields at least one part, so callers may use back() unchecked. An empty host gives one empty
// part, and a trailing dot gives an empty last part.
std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t dot = host.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(host.substr(start));
      return parts;
    }
    parts.push_back(host.substr(start, dot - start));
    start = dot + 1;
  }
}

// A number of an IPv4 address written in decimal, octal ("0" prefix) or hexadecimal ("0x"), or none
// when it is not one. Values past 2^32 are capped there: they are refused either way.
std::optional<uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // A bare "0x" passes with the value 0, since no digit is left for the loop to refuse.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : part) {
    const bool valid = radix == 16 ? is_hex(c) : (is_digit(c) && c - '0' < radix);
    if (!valid) return std::nullopt;
    // The cap also keeps the arithmetic from overflowing: the largest value computed is 2^32 * 16
    // + 15.
    value = std::min<uint64_t>(value * radix + hex_value(c), uint64_t{1} << 32);
  }
  return value;
}

// Whether the last label of the host is a number, which makes the host an IPv4 address.
bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto number = ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The limit is 2^8 for four parts, 2^24 for two and 2^32 for one. A number that ipv4_number
  // capped at 2^32 therefore fails even the widest limit.
  const uint64_t last_limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit) return std::nullopt;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xFF) + '.' +
         std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

// "[…]" with lower-case pieces and the first longest run of two or more zero pieces as "::".
std::string serialise_ipv6(const uint8_t (&bytes)[16]) {
  uint16_t pieces[8];
  for (int i = 0; i < 8; ++i) pieces[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  int best_start = -1;
  // Starting at 1 keeps a single zero piece from being shortened, and the strict comparison below
  // lets the first of two equal runs win.
  int best_length = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      // The piece before the run has already written its ":", so one more completes the "::"; only
      // a run at the very start needs both. The pieces 2001, db8, five zeros and 1 give
      // "[2001:db8::1]".
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    char piece[5];
    int length = 0;
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int nibble = (pieces[i] >> shift) & 0xF;
      // Leading zeros are skipped, so 0x0db8 prints as "db8", but the last nibble is always
      // written so that a zero piece prints as "0".
      if (nibble != 0 || started || shift == 0) {
        piece[length++] = kHexDigits[nibble];
        started = true;
      }
    }
    out.append(piece, length);
    if (i < 7) out += ':';
  }
  out += ']';
  return out;
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || segment == "%2e" || segment == "%2E";
}

// "..", with either dot possibly written "%2e".
bool is_double_dot(std::string_view segment) {
  // The two splits cover a first dot of one character and one of three: ".%2e" divides after 1,
  // "%2e." after 3.
  for (size_t split : {size_t{1}, size_t{3}}) {
    if (segment.size() > split && is_single_dot(segment.substr(0, split)) && is_single_dot(segment.substr(split))) {
      return true;
    }
  }
  return false;
}

// A path that starts with "/" with its "." and ".." segments resolved.
std::string resolve_dot_segments(std::string_view path) {
  std::vector<std::string_view> kept;
  const std::vector<std::string_view> segments = [&] {
    std::vector<std::string_view> all;
    for (size_t start = 1;;) {
      const size_t slash = path.find('/', start);
      all.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
      if (slash == std::string_view::npos) return all;
      start = slash + 1;
    }
  }();
  for (size_t i = 0; i < segments.size(); ++i) {
    const bool last = i + 1 == segments.size();
    if (is_double_dot(segments[i])) {
      // At the root there is nothing to remove, so a surplus ".." is dropped and the path cannot
      // climb above "/".
      if (!kept.empty()) kept.pop_back();
      // A dot segment at the end leaves an empty segment behind to keep the trailing slash:
      // "/a/b/.." gives "/a/".
      if (last) kept.push_back({});
    } else if (is_single_dot(segments[i])) {
      if (last) kept.push_back({});
    } else {
      kept.push_back(segments[i]);
    }
  }
  std::string out;
  for (std::string_view segment : kept) {
    out += '/';
    out += segment;
  }
  return out;
}

// A component that the URL lacks has null pointers and reads as empty. The view refers to the
// parsed text and is valid only as long as that is.
std::string_view range_text(const UriTextRangeA& range) {
  if (range.first == nullptr || range.afterLast == nullptr) return {};
  return std::string_view(range.first, static_cast<size_t>(range.afterLast - range.first));
}

// Frees the parser's members at scope end, but only once a parse has succeeded. It must not be
// copied, since both copies would free the same members.
struct UriHolder {
  UriUriA uri{};
  bool parsed = false;
  ~UriHolder() {
    if (parsed) uriFreeUriMembersA(&uri);
  }
};

// The default value means "no host": an empty host where the scheme allows one, or "localhost" in
// a file URL.
struct HostResult {
  ParsedUrl::HostKind kind = ParsedUrl::HostKind::None;
  std::string host;
};

// The order of the steps matters. Forbidden characters are looked for after decoding and IDNA
// conversion, because decoding can bring them out: "a%2Fb" becomes "a/b" and is refused. The IPv4
// test likewise sees the final form.
std::expected<HostResult, UrlParseError> special_host(std::string_view encoded, const SpecialScheme& scheme) {
  const std::string decoded = percent_decode(encoded);
  if (decoded.empty()) {
    if (scheme.name == "file") return HostResult{};
    return std::unexpected(UrlParseError("empty host"));
  }
  auto ascii = domain_to_ascii(decoded);
  if (!ascii) return std::unexpected(std::move(ascii.error()));
  if (ascii->empty()) return std::unexpected(UrlParseError("invalid international domain name"));
  for (char c : *ascii) {
    if (forbidden_in_domain(c)) return std::unexpected(UrlParseError("invalid domain character"));
  }
  if (ends_in_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::unexpected(UrlParseError("invalid IPv4 address"));
    return HostResult{ParsedUrl::HostKind::Ipv4, std::move(*address)};
  }
  if (scheme.name == "file" && *ascii == "localhost") return HostResult{};
  return HostResult{ParsedUrl::HostKind::Domain, std::move(*ascii)};
}

// Bracketed literals are settled first, for every scheme. Without special rules the remaining text
// is not examined, so a dotted number there is still of kind Domain.
std::expected<HostResult, UrlParseError> parsed_host(const UriUriA& uri, const SpecialScheme* special) {
  if (uri.hostData.ipFuture.first != nullptr) return std::unexpected(UrlParseError("invalid IPv6 address"));
  if (uri.hostData.ip6 != nullptr) return HostResult{ParsedUrl::HostKind::Ipv6, serialise_ipv6(uri.hostData.ip6->data)};
  const std::string_view text = range_text(uri.hostText);
  if (special != nullptr) return special_host(text, *special);
  if (text.empty()) return HostResult{};
  return HostResult{ParsedUrl::HostKind::Domain, std::string(text)};
}

// The port as written without leading zeros, or empty for none or the scheme's default.
std::expected<std::string, UrlParseError> parsed_port(std::string_view digits, const SpecialScheme* special) {
  if (digits.empty()) return std::string();
  uint32_t port = 0;
  for (char c : digits) {
    port = port * 10 + static_cast<uint32_t>(c - '0');
    // Checking after each digit keeps the value from overflowing, however many digits follow.
    // Leading zeros do no harm: "0443" becomes 443, which https leaves out as its default.
    if (port > 65535) return std::unexpected(UrlParseError("invalid port number"));
  }
  if (special != nullptr && static_cast<int>(port) == special->default_port) return std::string();
  return std::to_string(port);
}

}  // namespace

void UrlParseError::write_debug(std::string& out) const {
  error_set::DebugRecord record(out, "UrlParseError");
  error_set::append_debug_quoted(record.field("reason"), reason_);
  record.finish();
}

std::expected<ParsedUrl, UrlParseError> parse_url(std::string_view input) {
  const std::string text = strip_input(input);
  const auto scheme = read_scheme(text);
  if (!scheme) return std::unexpected(UrlParseError("relative URL without a base"));
  const SpecialScheme* special = special_scheme(*scheme);
  const std::string rest = normalise_rest(std::string_view(text).substr(scheme->size() + 1), special);
  const std::string normalised = *scheme + ":" + rest;

  if (auto loaded = load_uri_library(); !loaded) return std::unexpected(UrlParseError(loaded.error()));
  // The parsed ranges point into `normalised`, which must stay unchanged and alive while the
  // holder is in use.
  UriHolder holder;
  const char* error_position = nullptr;
  if (uriParseSingleUriExA(&holder.uri, normalised.data(), normalised.data() + normalised.size(),
                           &error_position) != URI_SUCCESS) {
    return std::unexpected(UrlParseError("invalid URL syntax"));
  }
  holder.parsed = true;
  const bool has_authority = rest.starts_with("//");
  auto host = parsed_host(holder.uri, special);
  if (!host) return std::unexpected(host.error());
  auto port = parsed_port(range_text(holder.uri.portText), special);
  if (!port) return std::unexpected(port.error());

  // Path, query and fragment as the text has them, after the authority.
  const size_t authority_end = has_authority ? std::min(rest.find_first_of("/?#", 2), rest.size()) : 0;
  const size_t path_end = std::min(rest.find_first_of("?#", authority_end), rest.size());
  std::string path = rest.substr(authority_end, path_end - authority_end);
  // Other schemes may keep an empty path or one without a leading slash, as in "mailto:a"; dot
  // segments are then left alone.
  if (special != nullptr && path.empty()) path = "/";
  if (path.starts_with('/')) path = resolve_dot_segments(path);

  ParsedUrl url;
  url.serialization = *scheme + ":";
  if (has_authority) {
    url.serialization += "//";
    url.serialization += host->host;
    if (!port->empty()) url.serialization += ":" + *port;
  }
  url.serialization += path;
  // Starts at the "?" or "#" itself, so the separators come along; it is empty when the URL has
  // neither.
  url.serialization += rest.substr(path_end);
  url.host_kind = host->kind;
  url.host = std::move(host->host);
  url.path = std::move(path);
  return url;
}

std::string explicit_port(const ParsedUrl& url) {
  const std::string& text = url.serialization;
  const size_t authority = text.find("//");
  if (authority == std::string::npos || url.host.empty()) return {};
  // Searching after the "//" avoids a match inside the scheme. The host of an IPv6 URL includes
  // its brackets, so the colons within it are passed over.
  const size_t host_at = text.find(url.host, authority + 2);
  if (host_at == std::string::npos) return {};
  size_t at = host_at + url.host.size();
  if (at >= text.size() || text[at] != ':') return {};
  const size_t digits = ++at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  return text.substr(digits, at - digits);
}

}  // namespace vesk::credential

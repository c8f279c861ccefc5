/*
 * Converts between the token map and its TOML text. Parsing descends from the document to the
 * remotes and on to their tokens, and the first missing or mistyped field ends it with an error,
 * so no partial map is returned. Unknown keys are ignored, and since rendering writes only known
 * fields, they are lost at the next store. Rendering checks all texts for UTF-8 before it writes
 * anything, and keeps the order of the lists. The two sides must stay in step: whatever a reader
 * requires, the renderer has to write even when it is empty.
 */
#include "credential/token_map_toml.h"

#include <fmt/format.h>

#include <optional>
#include <toml++/toml.h>

#include "base/toml_string.h"
#include "base/utf8.h"
#include "error_set/debug_record.h"
#include "error_set/debug_text.h"
#include "error_set/traced.h"

namespace vesk::credential {
namespace {

using Unexpected = std::unexpected<TokenMapTomlError>;

Unexpected toml_error(std::string message) { return Unexpected(TokenMapTomlError(std::move(message))); }

Unexpected missing_field(std::string_view field) { return toml_error(fmt::format("missing field `{}`", field)); }

Unexpected wrong_type(std::string_view field, std::string_view expected) {
  return toml_error(fmt::format("invalid type for field `{}`, expected {}", field, expected));
}

// An absent field and one of another type give different errors. An empty string counts as present
// and is accepted.
std::expected<std::string, TokenMapTomlError> required_string(const toml::table& table, std::string_view field) {
  const toml::node* node = table.get(field);
  if (node == nullptr) return missing_field(field);
  const auto* text = node->as_string();
  if (text == nullptr) return wrong_type(field, "a string");
  return text->get();
}

// Three outcomes: an error for a value that is not a string, an empty optional for an absent
// field, and otherwise the text.
std::expected<std::optional<std::string>, TokenMapTomlError> optional_string(const toml::table& table,
                                                                            std::string_view field) {
  const toml::node* node = table.get(field);
  if (node == nullptr) return std::optional<std::string>();
  const auto* text = node->as_string();
  if (text == nullptr) return wrong_type(field, "a string");
  return std::optional<std::string>(text->get());
}

// The array `field` whose elements are all tables; absent is an error.
std::expected<const toml::array*, TokenMapTomlError> table_array(const toml::table& table, std::string_view field) {
  const toml::node* node = table.get(field);
  if (node == nullptr) return missing_field(field);
  const toml::array* array = node->as_array();
  if (array == nullptr) return wrong_type(field, "an array of tables");
  // Checking every element here lets callers dereference `as_table()` without a null test. An
  // empty array passes.
  for (const toml::node& element : *array) {
    if (!element.is_table()) return wrong_type(field, "an array of tables");
  }
  // Points into `table`, so it is valid only while the parsed document lives and is unchanged.
  return array;
}

// The array of strings `field`; absent is an empty list.
std::expected<std::vector<std::string>, TokenMapTomlError> string_list(const toml::table& table,
                                                                      std::string_view field) {
  std::vector<std::string> out;
  const toml::node* node = table.get(field);
  if (node == nullptr) return out;
  const toml::array* array = node->as_array();
  if (array == nullptr) return wrong_type(field, "an array of strings");
  for (const toml::node& element : *array) {
    const auto* text = element.as_string();
    // One element of another type rejects the whole list; a shortened domain list is never
    // returned.
    if (text == nullptr) return wrong_type(field, "an array of strings");
    out.push_back(text->get());
  }
  return out;
}

std::expected<IdentityToken, TokenMapTomlError> read_identity(const toml::table& table) {
  VESK_TRY(user_id, required_string(table, "user_id"));
  VESK_TRY(token, required_string(table, "token"));
  VESK_TRY(domains, string_list(table, "acceptable_root_domains"));
  VESK_TRY(refresh_token, optional_string(table, "refresh_token"));
  return IdentityToken{std::move(user_id), std::move(token), std::move(domains), std::move(refresh_token)};
}

std::expected<RemoteIdentity, TokenMapTomlError> read_remote(const toml::table& table) {
  VESK_TRY(remote, required_string(table, "remote"));
  // The `token` array must be there even when the remote has no tokens, which is why
  // `render_token_map` writes `token = []` for that case.
  VESK_TRY(tokens, table_array(table, "token"));
  RemoteIdentity out{std::move(remote), {}};
  for (const toml::node& element : *tokens) {
    VESK_TRY(entry, read_identity(*element.as_table()));
    out.token.push_back(std::move(entry));
  }
  return out;
}

// A TOML string: a basic string when nothing needs escaping, a literal string when only quotes or
// backslashes would, else a basic string with escapes.
void append_string(std::string& out, std::string_view text) {
  // For example, abc becomes "abc", and a"b becomes the literal 'a"b'. A text holding both kinds
  // of quote, or a control character such as a tab, goes to the basic string writer, because a
  // literal string has no escapes and ends at the first single quote.
  bool needs_escape = false;
  bool literal_possible = true;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') needs_escape = true;
    if (byte < 0x20 || byte == 0x7f) needs_escape = true, literal_possible = false;
    if (c == '\'') literal_possible = false;
  }
  if (needs_escape && literal_possible) {
    out += '\'';
    out += text;
    out += '\'';
    return;
  }
  base::append_toml_basic_string(out, text);
}

// The key is written as it stands, so it must be valid as a bare TOML key; only the value is
// quoted.
void append_string_line(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out += " = ";
  append_string(out, value);
  out += '\n';
}

void append_string_array_line(std::string& out, std::string_view key, const std::vector<std::string>& values) {
  out += key;
  out += " = [";
  // An empty list gives `[]` and a single value stays on the line. From two values on, each gets
  // its own indented line with a comma after it, including the last, which TOML allows in arrays.
  if (values.size() == 1) {
    append_string(out, values.front());
  } else if (values.size() > 1) {
    out += '\n';
    for (const std::string& value : values) {
      out += "    ";
      append_string(out, value);
      out += ",\n";
    }
  }
  out += "]\n";
}

// TOML text must be UTF-8, and `load_token_map` refuses a file that is not. One bad string stored
// here would make every token in the file unreadable, so the whole map is checked.
bool map_is_utf8(const TokenMap& map) {
  for (const RemoteIdentity& remote : map.remotes) {
    if (!base::is_valid_utf8(remote.remote)) return false;
    for (const IdentityToken& entry : remote.token) {
      if (!base::is_valid_utf8(entry.user_id) || !base::is_valid_utf8(entry.token)) return false;
      if (entry.refresh_token && !base::is_valid_utf8(*entry.refresh_token)) return false;
      for (const std::string& domain : entry.acceptable_root_domains) {
        if (!base::is_valid_utf8(domain)) return false;
      }
    }
  }
  return true;
}

}  // namespace

void TokenMapTomlError::write_debug(std::string& out) const {
  error_set::DebugRecord record(out, "TokenMapTomlError");
  error_set::append_debug_quoted(record.field("message"), message_);
  record.finish();
}

std::expected<TokenMap, TokenMapTomlError> parse_token_map(std::string_view text) {
  toml::table document;
  // The parser reports bad syntax by throwing; catching it here turns that into an ordinary error
  // with the line and column.
  try {
    document = toml::parse(text);
  } catch (const toml::parse_error& failure) {
    const auto& begin = failure.source().begin;
    return toml_error(fmt::format("{} at line {} column {}", failure.description(), begin.line, begin.column));
  }
  // An empty document fails here with a missing field, so it does not count as an empty map.
  VESK_TRY(remotes, table_array(document, "remotes"));
  TokenMap map;
  for (const toml::node& element : *remotes) {
    VESK_TRY(remote, read_remote(*element.as_table()));
    map.remotes.push_back(std::move(remote));
  }
  return map;
}

std::expected<std::string, TokenMapTomlError> render_token_map(const TokenMap& map) {
  if (!map_is_utf8(map)) return toml_error("a text of the token map is not valid UTF-8");
  // Without any section headers the text would lack `remotes`, and `parse_token_map` would reject
  // it.
  if (map.remotes.empty()) return std::string("remotes = []\n");
  std::string out;
  const auto begin_section = [&out](std::string_view header) {
    // Puts a blank line between sections but none at the top of the file.
    if (!out.empty()) out += '\n';
    out += header;
    out += '\n';
  };
  for (const RemoteIdentity& remote : map.remotes) {
    begin_section("[[remotes]]");
    // Has to come before the first token section, because a key belongs to the latest header above
    // it.
    append_string_line(out, "remote", remote.remote);
    if (remote.token.empty()) out += "token = []\n";
    for (const IdentityToken& entry : remote.token) {
      // TOML attaches this table to the most recent `[[remotes]]`, so a remote's tokens must all
      // be written before the next remote begins.
      begin_section("[[remotes.token]]");
      append_string_line(out, "user_id", entry.user_id);
      append_string_line(out, "token", entry.token);
      append_string_array_line(out, "acceptable_root_domains", entry.acceptable_root_domains);
      // An absent refresh token is left out rather than written empty, so that it reads back as
      // absent and not as an empty string.
      if (entry.refresh_token) append_string_line(out, "refresh_token", *entry.refresh_token);
    }
  }
  return out;
}

}  // namespace vesk::credential

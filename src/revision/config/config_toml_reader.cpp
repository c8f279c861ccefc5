/*
 * Turns TOML text into configuration records. The parser runs over a private copy of the text; an
 * integer too wide for it is noted in a side table by position, replaced by a zero in the copy,
 * and the parse repeated until it succeeds or fails for good. One generic routine then walks the
 * resulting tree, guided by constant field tables, and asks Reader for typed values, nested
 * records included. Reader looks in the side table before it uses an integer node. The first
 * failure ends the reading and comes back with a position in the text.
 */
#include "revision/config/config_toml_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "error_set/debug_text.h"

namespace vesk::revision {
namespace {

template <class T>
using Read = std::expected<T, ConfigTomlError>;

using u128 = unsigned __int128;

// The largest signed 128-bit value, 2^127 - 1; the lowest negative one has a magnitude greater by
// one.
constexpr u128 kI128Max = (static_cast<u128>(1) << 127) - 1;
constexpr u128 kU64Max = UINT64_MAX;

// An integer that TOML allows but a 64-bit signed value cannot hold; the reader sees it as an
// integer all the same, within 128 bits.
struct WideInteger {
  bool negative = false;
  u128 magnitude = 0;
};

using Position = std::pair<uint32_t, uint32_t>;  // line, column

TomlPosition position_of(const toml::source_position& position) {
  return TomlPosition{position.line, position.column};
}

TomlPosition position_of(const toml::node& node) { return position_of(node.source().begin); }

// The digits come out lowest first and are reversed at the end: 305 is collected as "503". The
// do-while makes 0 give "0" and not an empty text.
std::string u128_text(u128 value) {
  std::string digits;
  do {
    digits += static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::string wide_text(const WideInteger& value) {
  std::string digits = u128_text(value.magnitude);
  // Inserted in place: g++ 12 at -O3 warns of an overflow in a concatenated temporary string.
  if (value.negative) digits.insert(digits.begin(), '-');
  return digits;
}

// The byte offset of a parser position: lines count from 1, columns count code points from 1.
size_t byte_offset(std::string_view text, const toml::source_position& position) {
  // Columns are not bytes: in "é = 5" the digit is at column 5 but at offset 5, not 4, because é
  // takes two bytes. The inner loop skips the continuation bytes of each code point. A position
  // past the end gives the size of the text.
  size_t offset = 0;
  for (uint32_t line = 1; line < position.line && offset < text.size(); ++offset) {
    if (text[offset] == '\n') ++line;
  }
  for (uint32_t column = 1; column < position.column && offset < text.size(); ++column) {
    ++offset;
    while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) ++offset;
  }
  return offset;
}

// The literal that ends at `end`, made of the bytes `accepted` allows.
template <class Accepts>
size_t literal_start(std::string_view text, size_t end, Accepts accepted) {
  // Walks back from `end`, since the parser reports where it stopped and not where the literal
  // began. The result equals `end` when the byte before it is not accepted.
  size_t start = end;
  while (start > 0 && accepted(text[start - 1])) --start;
  return start;
}

// Letters are accepted for the base prefixes and hexadecimal digits. Blanks, '=', ',' and brackets
// are not, which is what stops the backward walk at the start of the value.
bool integer_literal_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == '+' || c == '-';
}

bool float_literal_char(char c) {
  return (c >= '0' && c <= '9') || c == 'e' || c == 'E' || c == '.' || c == '_' || c == '+' || c == '-';
}

// Overflow means well-formed digits outside the 128-bit range; NotAnInteger means that the literal
// itself does not read as an integer.
enum class WideParse { Value, Overflow, NotAnInteger };

// A decimal, hexadecimal, octal or binary TOML integer literal, underscores allowed.
WideParse parse_wide_integer(std::string_view literal, WideInteger& out) {
  out = WideInteger{};
  if (!literal.empty() && (literal[0] == '+' || literal[0] == '-')) {
    out.negative = literal[0] == '-';
    literal.remove_prefix(1);
  }
  unsigned base = 10;
  // A prefix counts only with something after it, so "0x1F" is read as "1F" in base 16, giving 31,
  // while a bare "0x" stays decimal and fails at the 'x'.
  if (literal.size() > 2 && literal[0] == '0') {
    const char prefix = literal[1];
    base = prefix == 'x' ? 16 : prefix == 'o' ? 8 : prefix == 'b' ? 2 : 10;
    if (base != 10) literal.remove_prefix(2);
  }
  bool any_digit = false;
  bool overflow = false;
  for (const char c : literal) {
    if (c == '_') continue;
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return WideParse::NotAnInteger;
    }
    if (digit >= base) return WideParse::NotAnInteger;
    any_digit = true;
    // Tested before multiplying, because u128 arithmetic wraps silently. The maximum ends in
    // ...211455: with a magnitude of ...21145 a next digit 5 still fits, while a 6 lowers the
    // limit to ...21144 and overflows. The loop goes on after an overflow so that a bad digit
    // further on still yields NotAnInteger.
    if (out.magnitude > (~static_cast<u128>(0) - digit) / base) overflow = true;
    if (!overflow) out.magnitude = out.magnitude * base + digit;
  }
  if (!any_digit) return WideParse::NotAnInteger;
  // Negative values may reach -2^127, hence the + 1, while positive ones may use all 128 bits.
  // This bound lets describe() treat any negative wide value as a signed one.
  if (overflow || (out.negative && out.magnitude > kI128Max + 1)) return WideParse::Overflow;
  return WideParse::Value;
}

// A parsed document together with the integers beyond 64 bits that it holds, keyed by the
// position of their value.
struct Document {
  toml::table table;
  // The table holds a plain 0 where such an integer stood, so its value must be taken from here.
  // The position is that of the literal's first character, sign included.
  std::map<Position, WideInteger> wide;
};

// What to do about one parser failure: go on with a mended text, or fail with this error.
std::optional<ConfigTomlError> mend_parse_failure(std::string& text, const toml::parse_error& failure,
                                                  std::map<Position, WideInteger>& wide) {
  // The kind of failure is recognised by the wording of the toml++ message, so the phrases
  // compared below must match the library in use; a message that matches neither is passed on as
  // it is.
  const std::string_view description = failure.description();
  const toml::source_position end = failure.source().begin;
  const size_t end_offset = byte_offset(text, end);
  const TomlPosition reported = position_of(end);

  if (description.find("is not representable in 64 bits") != std::string_view::npos) {
    const size_t start = literal_start(text, end_offset, integer_literal_char);
    const size_t length = end_offset - start;
    // The accepted characters are all ASCII, so bytes and columns agree within the literal: an end
    // column of 25 and a length of 20 put the start at column 5.
    const TomlPosition at{end.line, static_cast<uint32_t>(end.column - length)};
    WideInteger value;
    // An empty literal has no digit and leaves through NotAnInteger, so `length` is at least 1
    // when the padding of length - 1 is made below.
    switch (parse_wide_integer(std::string_view(text).substr(start, length), value)) {
      case WideParse::Overflow:
        return ConfigTomlError("integer number overflowed", at);
      case WideParse::NotAnInteger:
        return ConfigTomlError(std::string(description), reported);
      case WideParse::Value:
        break;
    }
    // A zero padded to the literal's length keeps every later position of the text in place; the
    // reader takes the value from the table instead.
    wide[Position{at.line, at.column}] = value;
    text.replace(start, length, "0" + std::string(length - 1, ' '));
    return std::nullopt;
  }

  if (description.starts_with("Error while parsing floating-point")) {
    const size_t start = literal_start(text, end_offset, float_literal_char);
    std::string digits;
    // TOML allows underscores between digits, but strtod would stop at the first one.
    for (const char c : std::string_view(text).substr(start, end_offset - start)) {
      if (c != '_') digits += c;
    }
    // strtod sets errno on a range error but does not clear it on success, so an older value must
    // be removed first.
    errno = 0;
    char* parsed_end = nullptr;
    const double value = std::strtod(digits.c_str(), &parsed_end);
    const bool whole = !digits.empty() && parsed_end == digits.c_str() + digits.size();
    // ERANGE is also set for underflow, so the infinity test is needed: 1e400 is reported as an
    // overflow, at the start of the literal, while a tiny value falls through to the parser's own
    // message.
    if (whole && errno == ERANGE && std::isinf(value)) {
      return ConfigTomlError("floating-point number overflowed",
                             TomlPosition{end.line, static_cast<uint32_t>(end.column - (end_offset - start))});
    }
  }
  return ConfigTomlError(std::string(description), reported);
}

Read<Document> parse_document(std::string_view source) {
  Document document;
  std::string text(source);
  // Each retry parses the mended text from its beginning. A mend turns one wide literal into a
  // zero that parses, so the number of retries is bounded by the wide literals in the text: three
  // of them take four parses.
  for (;;) {
    try {
      document.table = toml::parse(text);
      return document;
    } catch (const toml::parse_error& failure) {
      std::optional<ConfigTomlError> error = mend_parse_failure(text, failure, document.wide);
      if (error) return std::unexpected(std::move(*error));
    }
  }
}

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string text = fmt::format("{}", value);
  // Keeps a whole floating-point value from looking like an integer in a message: "3" becomes
  // "3.0".
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Reads values of a document, knowing its wide integers.
class Reader {
 public:
  explicit Reader(const std::map<Position, WideInteger>& wide) : wide_(wide) {}

  // Null for an ordinary integer. Callers ask here before they use the node's own value, which for
  // a wide integer is just the 0 put in its place.
  const WideInteger* wide_at(const toml::node& node) const {
    if (!node.is_integer()) return nullptr;
    const auto found = wide_.find(Position{node.source().begin.line, node.source().begin.column});
    return found == wide_.end() ? nullptr : &found->second;
  }

  // What a value is, as the failure messages tell it.
  std::string describe(const toml::node& node) const {
    if (const WideInteger* wide = wide_at(node)) {
      // Names the narrowest 128-bit type that holds the value: 2^127 - 1 is shown "as i128" and
      // 2^127 "as u128".
      const bool signed_fits = wide->negative || wide->magnitude <= kI128Max;
      return fmt::format("integer `{}` as {}", wide_text(*wide), signed_fits ? "i128" : "u128");
    }
    if (const auto* integer = node.as_integer()) return fmt::format("integer `{}`", integer->get());
    if (const auto* floating = node.as_floating_point()) {
      return fmt::format("floating point `{}`", float_text(floating->get()));
    }
    if (const auto* boolean = node.as_boolean()) return fmt::format("boolean `{}`", boolean->get());
    if (const auto* text = node.as_string()) {
      std::string out = "string ";
      error_set::append_debug_quoted(out, text->get());
      return out;
    }
    if (node.is_array()) return "sequence";
    return "map";  // tables, and dates and times, which read as records of their parts
  }

  // The result carries no value type, so it converts to the Read<T> of whichever method returns
  // it.
  std::unexpected<ConfigTomlError> invalid_type(const toml::node& node, std::string_view expected) const {
    return std::unexpected(
        ConfigTomlError(fmt::format("invalid type: {}, expected {}", describe(node), expected), position_of(node)));
  }

  Read<bool> boolean(const toml::node& node) const {
    if (const auto* value = node.as_boolean()) return value->get();
    return invalid_type(node, "a boolean");
  }

  Read<std::string> string(const toml::node& node) const {
    if (const auto* value = node.as_string()) return value->get();
    return invalid_type(node, "a string");
  }

  // A node that is not an integer is an invalid type, while an integer out of range is an invalid
  // value; the two give different messages.
  Read<uint64_t> u64(const toml::node& node) const {
    const auto* integer = node.as_integer();
    if (integer == nullptr) return invalid_type(node, "u64");
    if (const WideInteger* wide = wide_at(node)) {
      // This is how the upper half of the range gets through: 9223372036854775808 does not fit the
      // parser's signed 64 bits but is accepted here, whereas 18446744073709551616 is refused.
      if (!wide->negative && wide->magnitude <= kU64Max) return static_cast<uint64_t>(wide->magnitude);
      return std::unexpected(
          ConfigTomlError(fmt::format("invalid value: {}, expected u64", describe(node)), position_of(node)));
    }
    if (integer->get() < 0) {
      return std::unexpected(ConfigTomlError(
          fmt::format("invalid value: integer `{}`, expected u64", integer->get()), position_of(node)));
    }
    return static_cast<uint64_t>(integer->get());
  }

  // A delay is configured in whole seconds.
  Read<std::chrono::milliseconds> delay(const toml::node& node) const {
    Read<uint64_t> count = u64(node);
    if (!count) return std::unexpected(std::move(count.error()));
    // A longer delay is lowered to the cap and not refused. The cap must come before the cast to
    // int64_t, which a count near 2^64 does not fit, and before the conversion to milliseconds,
    // which multiplies by 1000.
    const auto longest = static_cast<uint64_t>(kLongestStoreDelay.count());
    return std::chrono::seconds(static_cast<int64_t>(std::min(*count, longest)));
  }

 private:
  // Held by reference, so the map must outlive the Reader.
  const std::map<Position, WideInteger>& wide_;
};

// The entries of a table in the order the text gives them.
std::vector<std::pair<std::string_view, const toml::node*>> entries_in_text_order(const toml::table& table) {
  // The keys are views and the values pointers into `table`, which must stay alive and unchanged
  // while the result is used.
  std::vector<std::pair<std::string_view, const toml::node*>> entries;
  entries.reserve(table.size());
  for (const auto& [key, value] : table) entries.emplace_back(key.str(), &value);
  // A toml++ table iterates in key order. Sorting by position makes the reader meet the first
  // faulty value of the text first, and the later one of two names for the same field second.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto& pa = a.second->source().begin;
    const auto& pb = b.second->source().begin;
    return std::pair(pa.line, pa.column) < std::pair(pb.line, pb.column);
  });
  return entries;
}

// One settings field: the key or keys it is found under and the function that stores its value in
// the record. The reader is a plain function pointer, which lambdas without captures convert to,
// so the tables can be constants.
template <class R>
struct Field {
  std::string_view name;
  std::string_view older_name;  // empty: none
  bool required = false;
  Read<void> (*read)(const Reader&, const toml::node&, R&);
};

// `name` appears in failure messages only. `fields` is a view, so the array behind it must live as
// long as the spec; the ones below are namespace constants.
template <class R>
struct RecordSpec {
  std::string_view name;
  std::span<const Field<R>> fields;
};

// Joins a typed read to a field, which may be a plain value or an optional around it. On failure
// the field keeps what it had and the error moves on with its position.
template <class T, class V>
Read<void> assign(T& field, Read<V>&& value) {
  if (!value) return std::unexpected(std::move(value.error()));
  field = std::move(*value);
  return {};
}

// Fills a record from a table by key or from an array by place. A nested record comes back through
// here by way of its field's read function, so both forms work at that level too.
template <class R>
Read<R> read_record(const Reader& reader, const toml::node& node, const RecordSpec<R>& spec) {
  R record{};
  const std::span<const Field<R>> fields = spec.fields;
  if (const auto* table = node.as_table()) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, value] : entries_in_text_order(*table)) {
      const auto field = std::find_if(fields.begin(), fields.end(), [key = key](const Field<R>& f) {
        return key == f.name || (!f.older_name.empty() && key == f.older_name);
      });
      // Unknown keys are skipped without an error, and their values are not looked at.
      if (field == fields.end()) continue;
      const size_t index = static_cast<size_t>(field - fields.begin());
      // TOML itself refuses a repeated key, so this happens when a field is given under both its
      // names, such as use_shared_store and use_global_store. The error points at the later one
      // and uses the current name.
      if (seen[index]) {
        return std::unexpected(
            ConfigTomlError(fmt::format("duplicate field `{}`", field->name), position_of(*value)));
      }
      seen[index] = true;
      if (Read<void> read = field->read(reader, *value, record); !read) return std::unexpected(read.error());
    }
    // Runs only after the values present have been read, so a faulty value is reported before a
    // missing field. Of several missing fields the first in the order of the spec is named, at the
    // position of the table.
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !seen[i]) {
        return std::unexpected(
            ConfigTomlError(fmt::format("missing field `{}`", fields[i].name), position_of(node)));
      }
    }
    return record;
  }
  // The array form needs an element for each field, optional ones included, and ignores surplus
  // elements. For FileConfig, [true, false] reads two values and then fails with "invalid length
  // 2, expected struct FileConfig with 3 elements".
  if (const auto* array = node.as_array()) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i >= array->size()) {
        return std::unexpected(ConfigTomlError(
            fmt::format("invalid length {}, expected struct {} with {} element{}", array->size(), spec.name,
                        fields.size(), fields.size() == 1 ? "" : "s"),
            position_of(node)));
      }
      if (Read<void> read = fields[i].read(reader, *array->get(i), record); !read) {
        return std::unexpected(read.error());
      }
    }
    return record;
  }
  return reader.invalid_type(node, fmt::format("struct {}", spec.name));
}

// Reads a string of hexadecimal digits through `parse`, which decides the length and type of the
// result. Its error has no place in the text, so the position of the value is added here.
template <class Bytes>
Read<Bytes> hex_value(const Reader& reader, const toml::node& node,
                      std::expected<Bytes, base::HexParseError> (*parse)(std::string_view)) {
  Read<std::string> text = reader.string(node);
  if (!text) return std::unexpected(std::move(text.error()));
  // A configuration names the odd length before any other fault of the digits.
  if (text->size() % 2 != 0) {
    return std::unexpected(
        ConfigTomlError(base::hex_parse_error_text({base::HexParseError::Kind::OddLength}), position_of(node)));
  }
  auto bytes = parse(*text);
  if (!bytes) return std::unexpected(ConfigTomlError(base::hex_parse_error_text(bytes.error()), position_of(node)));
  return *bytes;
}

using R = Reader;
using N = toml::node;

// The order of entries in this and the following field tables matters: the array form assigns
// values by it, and missing fields are reported in it. Moving an entry changes how existing
// array-form texts are read.
constexpr Field<SharedStoreToUseConfig> kSharedStoreToUseFields[] = {
    {"use_shared_store", "use_global_store", false,
     [](const R& r, const N& n, SharedStoreToUseConfig& c) { return assign(c.use_shared_store, r.boolean(n)); }},
    {"shared_store_path", "global_store_path", false,
     [](const R& r, const N& n, SharedStoreToUseConfig& c) { return assign(c.shared_store_path, r.string(n)); }},
};
constexpr RecordSpec<SharedStoreToUseConfig> kSharedStoreToUse{"SharedStoreToUseConfig", kSharedStoreToUseFields};

// Shared by two records: RepositoryConfig reads it under "store" and SharedStoreConfig under
// "store_config".
constexpr Field<StoreConfig> kStoreFields[] = {
    {"max_capacity", {}, false, [](const R& r, const N& n, StoreConfig& c) { return assign(c.max_capacity, r.u64(n)); }},
    {"eviction_delay", {}, false,
     [](const R& r, const N& n, StoreConfig& c) { return assign(c.eviction_delay, r.delay(n)); }},
    {"max_size", {}, false, [](const R& r, const N& n, StoreConfig& c) { return assign(c.max_size, r.u64(n)); }},
    {"compaction_delay", {}, false,
     [](const R& r, const N& n, StoreConfig& c) { return assign(c.compaction_delay, r.delay(n)); }},
    {"verify_write", {}, false,
     [](const R& r, const N& n, StoreConfig& c) { return assign(c.verify_write, r.boolean(n)); }},
};
constexpr RecordSpec<StoreConfig> kStore{"StoreConfig", kStoreFields};

constexpr Field<FileConfig> kFileFields[] = {
    {"direct_write", {}, false, [](const R& r, const N& n, FileConfig& c) { return assign(c.direct_write, r.boolean(n)); }},
    {"direct_io", {}, false, [](const R& r, const N& n, FileConfig& c) { return assign(c.direct_io, r.boolean(n)); }},
    {"flush_write", {}, false, [](const R& r, const N& n, FileConfig& c) { return assign(c.flush_write, r.boolean(n)); }},
};
constexpr RecordSpec<FileConfig> kFile{"FileConfig", kFileFields};

constexpr Field<RepositoryConfig> kRepositoryFields[] = {
    {"remote_url", {}, false, [](const R& r, const N& n, RepositoryConfig& c) { return assign(c.remote_url, r.string(n)); }},
    {"identity", {}, false, [](const R& r, const N& n, RepositoryConfig& c) { return assign(c.identity, r.string(n)); }},
    {"shared_store_to_use", "global_store_to_use", false,
     [](const R& r, const N& n, RepositoryConfig& c) {
       // A table that is present but empty still sets the optional, to a record whose own settings
       // are absent; that differs from leaving the key out.
       return assign(c.shared_store_to_use, read_record(r, n, kSharedStoreToUse));
     }},
    {"store", {}, false, [](const R& r, const N& n, RepositoryConfig& c) { return assign(c.store, read_record(r, n, kStore)); }},
    {"file", {}, false, [](const R& r, const N& n, RepositoryConfig& c) { return assign(c.file, read_record(r, n, kFile)); }},
};
constexpr RecordSpec<RepositoryConfig> kRepository{"RepositoryConfig", kRepositoryFields};

constexpr Field<SharedStoreConfig> kSharedStoreFields[] = {
    {"remote_url", {}, false, [](const R& r, const N& n, SharedStoreConfig& c) { return assign(c.remote_url, r.string(n)); }},
    {"store_config", {}, false,
     [](const R& r, const N& n, SharedStoreConfig& c) { return assign(c.store_config, read_record(r, n, kStore)); }},
};
constexpr RecordSpec<SharedStoreConfig> kSharedStore{"SharedStoreConfig", kSharedStoreFields};

// The field is required because it is a plain string with no absent state: an entry without it
// fails the whole text and does not yield an empty path.
constexpr Field<DefaultSharedStoreConfigValue> kDefaultSharedStoreFields[] = {
    {"path_to_store", {}, true,
     [](const R& r, const N& n, DefaultSharedStoreConfigValue& c) { return assign(c.path_to_store, r.string(n)); }},
};
constexpr RecordSpec<DefaultSharedStoreConfigValue> kDefaultSharedStore{"DefaultSharedStoreConfigValue",
                                                                        kDefaultSharedStoreFields};

// The keys here are data and not field names, so none is unknown, and an array is refused. Each
// entry is itself a record and may be a table or an array holding the path. The entries are read
// in text order for the sake of errors; the map then orders them by key.
Read<void> read_default_shared_stores(const Reader& reader, const toml::node& node, GlobalConfig& config) {
  const auto* table = node.as_table();
  if (table == nullptr) return reader.invalid_type(node, "a map");
  for (const auto& [key, value] : entries_in_text_order(*table)) {
    Read<DefaultSharedStoreConfigValue> entry = read_record(reader, *value, kDefaultSharedStore);
    if (!entry) return std::unexpected(std::move(entry.error()));
    config.default_shared_stores.insert_or_assign(std::string(key), std::move(*entry));
  }
  return {};
}

constexpr Field<GlobalConfig> kGlobalFields[] = {
    {"default_shared_stores", "default_global_stores", false, read_default_shared_stores},
    {"use_shared_store_automatically", "use_global_store_automatically", false,
     [](const R& r, const N& n, GlobalConfig& c) { return assign(c.use_shared_store_automatically, r.boolean(n)); }},
};
constexpr RecordSpec<GlobalConfig> kGlobal{"GlobalConfig", kGlobalFields};

// Only metadata may be left out, and the field then stays as Layer's own initialisation made it.
// The hexadecimal fields differ in their parser: one for the repository, another for current and
// staged.
constexpr Field<Layer> kLayerFields[] = {
    {"target_path", {}, true, [](const R& r, const N& n, Layer& c) { return assign(c.target_path, r.string(n)); }},
    {"source_path", {}, true, [](const R& r, const N& n, Layer& c) { return assign(c.source_path, r.string(n)); }},
    {"repository", {}, true,
     [](const R& r, const N& n, Layer& c) { return assign(c.repository, hex_value(r, n, base::parse_id16_hex)); }},
    {"metadata", {}, false, [](const R& r, const N& n, Layer& c) { return assign(c.metadata, r.string(n)); }},
    {"current", {}, true,
     [](const R& r, const N& n, Layer& c) { return assign(c.current, hex_value(r, n, base::parse_address32_hex)); }},
    {"staged", {}, true,
     [](const R& r, const N& n, Layer& c) { return assign(c.staged, hex_value(r, n, base::parse_address32_hex)); }},
};
constexpr RecordSpec<Layer> kLayer{"Layer", kLayerFields};

// Keeps the layers in the order of the text. One bad layer fails the whole list, and an empty
// array is a valid list of none.
Read<void> read_layers(const Reader& reader, const toml::node& node, LayerConfig& config) {
  const auto* array = node.as_array();
  if (array == nullptr) return reader.invalid_type(node, "a sequence");
  config.layers.reserve(array->size());
  for (const toml::node& element : *array) {
    Read<Layer> layer = read_record(reader, element, kLayer);
    if (!layer) return std::unexpected(std::move(layer.error()));
    config.layers.push_back(std::move(*layer));
  }
  return {};
}

// The list itself is required, so an empty text is an error here, although an empty array is not.
constexpr Field<LayerConfig> kLayerConfigFields[] = {{"layers", {}, true, read_layers}};
constexpr RecordSpec<LayerConfig> kLayerConfig{"LayerConfig", kLayerConfigFields};

// The document must live through read_record, since the Reader refers to its wide integers and the
// walk uses views into its table. The finished record holds copies of its strings, so it can
// outlive both.
template <class Record>
Read<Record> read_document(std::string_view text, const RecordSpec<Record>& spec) {
  Read<Document> document = parse_document(text);
  if (!document) return std::unexpected(std::move(document.error()));
  return read_record(Reader(document->wide), document->table, spec);
}

}  // namespace

// No field of this record is required, so an empty text succeeds with all settings absent.
std::expected<RepositoryConfig, ConfigTomlError> read_repository_config_toml(std::string_view text) {
  return read_document(text, kRepository);
}

std::expected<SharedStoreConfig, ConfigTomlError> read_shared_store_config_toml(std::string_view text) {
  return read_document(text, kSharedStore);
}

// Without default_shared_stores the map stays empty, the same result as for an empty table.
std::expected<GlobalConfig, ConfigTomlError> read_global_config_toml(std::string_view text) {
  return read_document(text, kGlobal);
}

std::expected<LayerConfig, ConfigTomlError> read_layer_config_toml(std::string_view text) {
  return read_document(text, kLayerConfig);
}

}  // namespace vesk::revision

/*
 * Turns C API views, arrays, ids and enum values into text appended to one string that the caller
 * owns. Each value is written after its field has been opened through the DebugRecord, which is
 * built on the same string, so opening the field must come first. Printed views pass through one
 * conversion, arrays through one bracketed loop, and enum values through name tables with a
 * numeric fallback. The string must outlive the writer, which holds a reference to it.
 */
#include "api/debug/record_writer.h"

#include <array>

#include "error_set/debug_record.h"
#include "error_set/debug_text.h"

namespace vesk::api {
namespace {

// With a zero length `ptr` is not used, so it may be null; otherwise it must point at `len`
// readable bytes. No terminator is needed.
std::string_view bytes_of(VeskStringView view) {
  return view.len == 0 ? std::string_view{} : std::string_view{view.ptr, view.len};
}

// The authority of "scheme://authority/...", of "//authority/..." or of "authority/..." (a URL
// field without a scheme is taken as a remote of the default scheme), as a range of `url`.
void find_authority(std::string_view url, size_t& begin, size_t& end) {
  const size_t separator = url.find("://");
  if (separator != std::string_view::npos) {
    begin = separator + 3;
  } else if (url.starts_with("//")) {
    begin = 2;
  } else {
    begin = 0;
  }
  // Ends the range before the path, query or fragment, so an '@' there is not taken for the end of
  // user info: "host/a@b" gives 0 to 4.
  end = url.find_first_of("/?#", begin);
  if (end == std::string_view::npos) end = url.size();
}

void append_url(std::string& out, std::string_view url) {
  size_t begin = 0;
  size_t end = 0;
  find_authority(url, begin, end);
  const size_t at = url.substr(begin, end - begin).rfind('@');
  if (at == std::string_view::npos) {
    out += url;
    return;
  }
  out += url.substr(0, begin);
  out += kRedacted;
  out += url.substr(begin + at);
}

std::string_view key_type_name(VeskKeyType value) {
  static constexpr std::array<std::string_view, 7> kNames = {
      "Untyped", "BranchMetadata", "BranchId", "BranchLatestPointer", "RepositoryMetadata", "RepositoryId",
      "Instance"};
  // The bound is tested before the index: 2 gives "BranchId", while 7 gives an empty name, which
  // append_named() prints as "VeskKeyType(7)".
  return value < kNames.size() ? kNames[value] : std::string_view{};
}

std::string_view format_name(VeskMetadataFormat value) {
  static constexpr std::array<std::string_view, 3> kNames = {"Binary", "Numeric", "String"};
  return value < kNames.size() ? kNames[value] : std::string_view{};
}

// A name from the table, or the tuple form "Type(value)" for a value the table does not name.
void append_named(std::string& out, std::string_view name, std::string_view type, uint32_t value) {
  if (!name.empty()) {
    out += name;
    return;
  }
  out += type;
  out += '(';
  out += std::to_string(value);
  out += ')';
}

template <class Element, class Write>
void append_sequence(std::string& out, const Element* data, size_t len, Write write) {
  out += '[';
  // An empty element still gets its separator, so "" and "a" print as [, a].
  for (size_t i = 0; data != nullptr && i < len; ++i) {
    if (i > 0) out += ", ";
    write(data[i]);
  }
  out += ']';
}

}  // namespace

RecordWriter::RecordWriter(std::string& out, std::string_view record_name)
    : out_(out), record_(out, record_name) {}

void RecordWriter::finish() { record_.finish(); }

void RecordWriter::text(std::string_view field, VeskStringView value) {
  begin_field(field);
  out_ += bytes_of(value);
}

void RecordWriter::quoted(std::string_view field, VeskStringView value) {
  begin_field(field);
  error_set::append_debug_quoted(out_, bytes_of(value));
}

void RecordWriter::url(std::string_view field, VeskStringView value) {
  begin_field(field);
  append_url(out_, bytes_of(value));
}

void RecordWriter::secret(std::string_view field, VeskStringView value) {
  begin_field(field);
  // Tests only the length, so neither the bytes nor their count reach the text.
  if (value.len != 0) out_ += kRedacted;
}

void RecordWriter::number(std::string_view field, uint64_t value) { record_.number(field, value); }

void RecordWriter::text_list(std::string_view field, VeskStringViewArray value) {
  begin_field(field);
  append_sequence(out_, value.data, value.len, [this](const VeskStringView& v) { out_ += bytes_of(v); });
}

void RecordWriter::u32_list(std::string_view field, VeskU32Array value) {
  begin_field(field);
  append_sequence(out_, value.data, value.len, [this](uint32_t v) { out_ += std::to_string(v); });
}

void RecordWriter::format_list(std::string_view field, VeskMetadataFormatArray value) {
  begin_field(field);
  append_sequence(out_, value.data, value.len,
                  [this](VeskMetadataFormat v) { append_named(out_, format_name(v), "MetadataFormat", v); });
}

void RecordWriter::key_type(std::string_view field, VeskKeyType value) {
  begin_field(field);
  append_named(out_, key_type_name(value), "VeskKeyType", value);
}

void RecordWriter::id(std::string_view field, const VeskId& value) { record_.hex(field, value.bytes); }

void RecordWriter::address(std::string_view field, const VeskAddress& value) { record_.hex(field, value.bytes); }

void RecordWriter::address_with_id(std::string_view field, const VeskAddressWithId& value) {
  begin_field(field);
  error_set::append_debug_hex(out_, value.address.bytes);
  out_ += '-';
  error_set::append_debug_hex(out_, value.id.bytes);
}

}  // namespace vesk::api

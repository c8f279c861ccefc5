// Writes one record's debug text in the single-line form "Name { field: value, ... }" (a record
// without fields prints its name alone). Each method appends one field in the form its kind prints;
// secrets are redacted by kind (token fields, the user info of URLs). Not thread-safe: one writer
// per text being built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/debug/args_text.h"
#include "error_set/debug_record.h"
#include "vesk/vesk.h"

namespace vesk::api {

class RecordWriter {
 public:
  RecordWriter(std::string& out, std::string_view record_name);

  // The view's bytes as they are; an empty view prints nothing.
  void text(std::string_view field, VeskStringView value);
  // The view's text in double quotes, with escapes.
  void quoted(std::string_view field, VeskStringView value);
  // Like text(), with the user info of the URL's authority replaced by the redaction mark.
  void url(std::string_view field, VeskStringView value);
  // The redaction mark in place of a non-empty value; nothing for an empty one.
  void secret(std::string_view field, VeskStringView value);
  void number(std::string_view field, uint64_t value);
  void text_list(std::string_view field, VeskStringViewArray value);
  void u32_list(std::string_view field, VeskU32Array value);
  void format_list(std::string_view field, VeskMetadataFormatArray value);
  void key_type(std::string_view field, VeskKeyType value);
  void id(std::string_view field, const VeskId& value);
  void address(std::string_view field, const VeskAddress& value);
  void address_with_id(std::string_view field, const VeskAddressWithId& value);

  // A nested record (handle, remote configuration) in its own debug text.
  template <class Record>
  void record(std::string_view field, const Record& value) {
    begin_field(field);
    append_debug_text(out_, value);
  }

  // A list of item records; a null `data` prints [] whatever `len` says.
  template <class Item>
  void list(std::string_view field, const Item* data, size_t len) {
    begin_field(field);
    out_ += '[';
    for (size_t i = 0; data != nullptr && i < len; ++i) {
      if (i > 0) out_ += ", ";
      append_debug_text(out_, data[i]);
    }
    out_ += ']';
  }

  // Closes the record; call once, after the last field.
  void finish();

 private:
  void begin_field(std::string_view field) { record_.field(field); }

  std::string& out_;
  error_set::DebugRecord record_;
};

// The mark that stands in the debug text for a secret.
inline constexpr std::string_view kRedacted = "<redacted>";

}  // namespace vesk::api

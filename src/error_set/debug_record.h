// Writer of one record's single-line debug text, "Name { field: value, ... }" (a record without
// fields prints its name alone), and the value forms that engine records share: decimal numbers,
// booleans and bytes as lowercase hexadecimal. Not thread-safe: one writer per text being built.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vesk::error_set {

class DebugRecord {
 public:
  DebugRecord(std::string& out, std::string_view name);

  // Opens the next field and returns the text its value is to be appended to.
  std::string& field(std::string_view name);
  DebugRecord& number(std::string_view name, uint64_t value);
  DebugRecord& boolean(std::string_view name, bool value);
  DebugRecord& hex(std::string_view name, std::span<const uint8_t> bytes);

  // Closes the record; call once, after the last field.
  void finish();

 private:
  std::string& out_;
  bool has_fields_ = false;
};

// The bytes as two lowercase hexadecimal digits each, high nibble first.
void append_debug_hex(std::string& out, std::span<const uint8_t> bytes);

// A two-element sequence "[first, second]" of decimal numbers.
void append_debug_number_pair(std::string& out, uint64_t first, uint64_t second);

}  // namespace vesk::error_set

/*
 * Builds a record's debug text directly in the caller's string, with one flag choosing between the
 * opening brace and a comma. The typed writers go through field(), so number("a", 1) and
 * boolean("b", true) on a record P, closed by finish(), give "P { a: 1, b: true }".
 */
#include "error_set/debug_record.h"

#include <fmt/format.h>

namespace vesk::error_set {

// Only a reference is kept, so the string must outlive the writer.
DebugRecord::DebugRecord(std::string& out, std::string_view name) : out_(out) { out_ += name; }

std::string& DebugRecord::field(std::string_view name) {
  out_ += has_fields_ ? ", " : " { ";
  has_fields_ = true;
  out_ += name;
  out_ += ": ";
  return out_;
}

DebugRecord& DebugRecord::number(std::string_view name, uint64_t value) {
  fmt::format_to(std::back_inserter(field(name)), "{}", value);
  return *this;
}

DebugRecord& DebugRecord::boolean(std::string_view name, bool value) {
  field(name) += value ? "true" : "false";
  return *this;
}

DebugRecord& DebugRecord::hex(std::string_view name, std::span<const uint8_t> bytes) {
  append_debug_hex(field(name), bytes);
  return *this;
}

void DebugRecord::finish() {
  // Without a field no brace was opened, so none is closed.
  if (has_fields_) out_ += " }";
}

void append_debug_hex(std::string& out, std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const uint8_t byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xf];
  }
}

void append_debug_number_pair(std::string& out, uint64_t first, uint64_t second) {
  fmt::format_to(std::back_inserter(out), "[{}, {}]", first, second);
}

}  // namespace vesk::error_set

/*
 * Collects the path of a decoding failure from the inside out and renders it with its cause, as a
 * sentence or in debug form.
 */
#include "proto/decode_error.h"

#include "error_set/debug_text.h"

namespace vesk::proto {
namespace {

// Gives "Branch.name", or just "Branch" when the field is empty.
void append_location(std::string& out, const DecodeError::Location& location) {
  out += location.message;
  if (!location.field.empty()) {
    out += '.';
    out += location.field;
  }
}

}  // namespace

void DecodeError::push_location(std::string_view message, std::string_view field) {
  locations_.push_back(Location{std::string(message), std::string(field)});
}

void DecodeError::write_display(std::string& out) const {
  out += "cannot decode";
  for (size_t i = 0; i < locations_.size(); ++i) {
    // Only the first location follows a plain space; without locations the text is "cannot decode:
    // " and the cause.
    out += i == 0 ? " " : " within ";
    append_location(out, locations_[i]);
  }
  out += ": ";
  out += cause_;
}

void DecodeError::write_debug(std::string& out) const {
  out += "DecodeError { cause: ";
  error_set::append_debug_quoted(out, cause_);
  out += ", at: [";
  for (size_t i = 0; i < locations_.size(); ++i) {
    if (i > 0) out += ", ";
    append_location(out, locations_[i]);
  }
  out += "] }";
}

}  // namespace vesk::proto

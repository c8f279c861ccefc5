/*
 * Gives string and I/O errors their debug forms and, through the virtual writers, collects either
 * form of an error in a fresh string.
 */
#include "error_set/error_object.h"

#include "error_set/debug_text.h"

namespace vesk::error_set {

std::string display_string(const ErrorObject& error) {
  std::string out;
  error.write_display(out);
  return out;
}

std::string debug_string(const ErrorObject& error) {
  std::string out;
  error.write_debug(out);
  return out;
}

void StringError::write_debug(std::string& out) const {
  out += "StringError(";
  // Quoting keeps a quote or line break inside the text from breaking the single-line form.
  append_debug_quoted(out, text_);
  out += ')';
}

SharedError new_string_error(std::string_view text) {
  return make_shared_error<StringError>(std::string(text));
}

void IoError::write_debug(std::string& out) const {
  out += "IoError { code: ";
  // The number stands without its error category, which this form does not name.
  out += std::to_string(code_.value());
  out += ", message: ";
  append_debug_quoted(out, code_.message());
  out += " }";
}

void IoError::write_display(std::string& out) const { out += code_.message(); }

}  // namespace vesk::error_set

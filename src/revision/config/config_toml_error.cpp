/*
 * Renders a configuration error in two forms: the display text adds the position only when the
 * line is not 0, while the debug text prints line and column even then.
 */
#include "revision/config/config_toml_error.h"

#include <fmt/format.h>

#include "error_set/debug_text.h"

namespace vesk::revision {

void ConfigTomlError::write_display(std::string& out) const {
  out += message_;
  if (position_.line != 0) {
    fmt::format_to(std::back_inserter(out), " at line {}, column {}", position_.line, position_.column);
  }
}

void ConfigTomlError::write_debug(std::string& out) const {
  out += "ConfigTomlError { message: ";
  error_set::append_debug_quoted(out, message_);
  fmt::format_to(std::back_inserter(out), ", line: {}, column: {} }}", position_.line, position_.column);
}

}  // namespace vesk::revision

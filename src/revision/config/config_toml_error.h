// Why a configuration text could not be read into its record, or a record not written as TOML:
// the message and, when the text was being read, the 1-based line and column of the offending
// value. An immutable error object, safe to share between threads.
#pragma once

#include <cstdint>
#include <string>

#include "error_set/error_object.h"

namespace vesk::revision {

struct TomlPosition {
  uint32_t line = 0;  // 0: no position
  uint32_t column = 0;
  friend bool operator==(const TomlPosition&, const TomlPosition&) = default;
};

class ConfigTomlError final : public error_set::ErrorObject {
 public:
  explicit ConfigTomlError(std::string message, TomlPosition position = {})
      : message_(std::move(message)), position_(position) {}

  const std::string& message() const { return message_; }
  TomlPosition position() const { return position_; }

  // "missing field `layers` at line 1, column 1"; the message alone without a position.
  void write_display(std::string& out) const override;
  void write_debug(std::string& out) const override;
  error_set::ErrorTypeId type_id() const override { return error_set::type_id_of<ConfigTomlError>(); }

 private:
  std::string message_;
  TomlPosition position_;
};

}  // namespace vesk::revision

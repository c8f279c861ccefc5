// The platform's input/output error as the file-system helpers report it: an error number from the
// operating system, or a kind (not found, unsupported, other, end of file) with a message of its own.
// Plain values.
#pragma once

#include <cerrno>
#include <expected>
#include <string>
#include <system_error>
#include <utility>

namespace vesk::base {

struct IoError {
  std::error_code code;
  std::string message;  // empty: the display text is that of `code`

  static IoError from_errno(int number) { return IoError{{number, std::system_category()}, {}}; }
  static IoError last_os_error() { return from_errno(errno); }
  static IoError not_found(std::string message) {
    return IoError{std::make_error_code(std::errc::no_such_file_or_directory), std::move(message)};
  }
  static IoError unsupported(std::string message) {
    return IoError{std::make_error_code(std::errc::operation_not_supported), std::move(message)};
  }
  static IoError other(std::string message) {
    return IoError{std::make_error_code(std::errc::io_error), std::move(message)};
  }

  bool is_not_found() const { return code == std::errc::no_such_file_or_directory; }
  std::string text() const { return message.empty() ? code.message() : message; }
};

template <class T>
using IoResult = std::expected<T, IoError>;

}  // namespace vesk::base

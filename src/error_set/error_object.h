// The error interface: what every error offers when it is held opaquely, as the source of an
// `Internal` error or inside a boxed error: debug text, display text, its own source and a type
// identity that downcasts compare. Error objects are immutable once made and safe to share
// between threads; `SharedError` counts its holders atomically.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/growvec/tracked_allocator.h"

namespace vesk::error_set {

// Identifies one concrete error type; equal only for the same type.
struct ErrorTypeId {
  const void* tag = nullptr;
  friend bool operator==(ErrorTypeId, ErrorTypeId) = default;
};

template <class T>
ErrorTypeId type_id_of() {
  static const char tag = 0;
  return ErrorTypeId{&tag};
}

class ErrorObject {
 public:
  virtual ~ErrorObject() = default;
  virtual void write_debug(std::string& out) const = 0;
  virtual void write_display(std::string& out) const = 0;
  // The error this one wraps, or null.
  virtual const ErrorObject* source() const { return nullptr; }
  virtual ErrorTypeId type_id() const = 0;
};

using SharedError = std::shared_ptr<const ErrorObject>;

// Makes an error object under shared ownership, allocated from the global allocator.
template <class T, class... Args>
SharedError make_shared_error(Args&&... args) {
  return std::allocate_shared<T>(base::TrackedAllocator<T>(), std::forward<Args>(args)...);
}

std::string display_string(const ErrorObject& error);
std::string debug_string(const ErrorObject& error);

// An error that is one text: its display text is the text unchanged.
class StringError final : public ErrorObject {
 public:
  explicit StringError(std::string text) : text_(std::move(text)) {}
  void write_debug(std::string& out) const override;
  void write_display(std::string& out) const override { out += text_; }
  ErrorTypeId type_id() const override { return type_id_of<StringError>(); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Copies `text` into a new shared `StringError`.
SharedError new_string_error(std::string_view text);

// An input/output error of the operating system.
class IoError final : public ErrorObject {
 public:
  explicit IoError(std::error_code code) : code_(code) {}
  void write_debug(std::string& out) const override;
  void write_display(std::string& out) const override;
  ErrorTypeId type_id() const override { return type_id_of<IoError>(); }
  std::error_code code() const { return code_; }

 private:
  std::error_code code_;
};

}  // namespace vesk::error_set

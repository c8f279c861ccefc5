// A library-owned, NUL-terminated copy of a text handed in by the caller or made inside the library.
// The bytes are taken as they are (no character-set check); the view stays valid until the copy is
// destroyed or reassigned, also across moves. Not thread-safe for writing; const access is.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "vesk/common.h"

namespace vesk::api {

class OwnedText {
 public:
  OwnedText();
  explicit OwnedText(std::string_view text);

  // Copies `view`; its pointer is not read when its length is 0, and a null pointer is read as the
  // empty text whatever the length says.
  static OwnedText copy_of(const VeskStringView& view);

  std::string_view text() const { return {bytes_.get(), size_}; }
  const char* c_str() const { return bytes_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  VeskStringView view() const { return VeskStringView{bytes_.get(), size_}; }
  // The form of a library string handed to the callback.
  VeskCString c_string() const { return VeskCString{bytes_.get(), size_}; }

 private:
  std::unique_ptr<char[]> bytes_;
  size_t size_ = 0;
};

}  // namespace vesk::api

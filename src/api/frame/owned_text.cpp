#include "api/frame/owned_text.h"

#include <cstring>

namespace vesk::api {

OwnedText::OwnedText() : bytes_(new char[1]{'\0'}) {}

OwnedText::OwnedText(std::string_view text) : bytes_(new char[text.size() + 1]), size_(text.size()) {
  if (!text.empty()) std::memcpy(bytes_.get(), text.data(), text.size());
  bytes_[size_] = '\0';
}

OwnedText OwnedText::copy_of(const VeskStringView& view) {
  if (view.len == 0 || view.ptr == nullptr) return OwnedText();
  return OwnedText(std::string_view(view.ptr, view.len));
}

}  // namespace vesk::api

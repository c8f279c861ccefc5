// The strings of the operations' copied argument records as owned texts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vesk/common.h"

namespace vesk::api {

inline std::string text_of(const VeskStringView& view) {
  if (view.len == 0 || view.ptr == nullptr) return std::string();
  return std::string(view.ptr, view.len);
}

// A text the caller may leave out: none for an empty view.
inline std::optional<std::string> optional_text_of(const VeskStringView& view) {
  std::string text = text_of(view);
  if (text.empty()) return std::nullopt;
  return text;
}

inline std::vector<std::string> texts_of(const VeskStringViewArray& array) {
  std::vector<std::string> out;
  if (array.data == nullptr) return out;
  out.reserve(array.len);
  for (size_t i = 0; i < array.len; ++i) out.push_back(text_of(array.data[i]));
  return out;
}

}  // namespace vesk::api

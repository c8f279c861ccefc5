/*
 * Copies texts into NUL-terminated blocks whose size can be recomputed from the length alone,
 * which is how the release finds it.
 */
#include "base/c_string.h"

#include <cstring>
#include <utility>

#include "base/allocator/allocator.h"

namespace vesk::base {

VeskStringView to_c_string(std::string_view text) {
  auto* block = static_cast<char*>(tracked_alloc(text.size() + 1, 1));
  if (!text.empty()) std::memcpy(block, text.data(), text.size());
  block[text.size()] = '\0';
  return VeskStringView{block, text.size()};
}

VeskStringView optional_string_into_c_string(std::optional<std::string> text) {
  if (!text) return VeskStringView{nullptr, 0};
  VeskStringView copy = to_c_string(*text);
  std::string().swap(*text);
  return copy;
}

void free_owned_c_string(VeskStringView& view) {
  if (view.ptr != nullptr) tracked_dealloc(const_cast<char*>(view.ptr), view.len + 1, 1);
  // Clearing the view makes a second call on it do nothing.
  view.ptr = nullptr;
  view.len = 0;
}

}  // namespace vesk::base

// The values the library hands to the caller's callback, and their conversions: library strings,
// typed arrays, trace entries, metadata entries and the boxed callback. Every value made here owns
// its memory until it is released with the matching `release` (arrays with `release_array`), which
// the event relay does after the callback has returned. Pure conversions; safe on any thread.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/allocator/allocator.h"
#include "error_set/traced.h"
#include "vesk/vesk.h"

namespace vesk::api {

// The caller's callback with its context pointer; calls it with the context as second argument.
struct CallbackBox {
  VeskCallback callback;
  void* context;

  void invoke(const VeskEvent& event) const { callback(&event, context); }
};

// No box for a null callback: the call then delivers no events.
std::optional<CallbackBox> box_event_callback(void* context, VeskCallback callback);

// A new library string holding `bytes` and a NUL; interior NULs are kept and counted in `len`.
VeskCString to_c_string(std::string_view bytes);

// A library string of the value's display text.
template <class T>
VeskCString display_to_c_string(const T& value) {
  return to_c_string(fmt::format("{}", value));
}

// Takes the text out of a library string and frees it; none for an empty string.
std::optional<std::string> c_string_into_string(VeskCString& string);

// Frees the string; it is absent afterwards, so a second release does nothing.
void release(VeskCString& string);

// The C form of one trace frame; a frame without a context message gets the absent message.
VeskTraceEntry trace_frame_to_c_entry(const error_set::TraceFrame& frame);
void release(VeskTraceEntry& entry);

// Frees the result's message and trace.
void release(VeskCallResult& result);

// The C form of one stored metadata entry, by the entry's stored value type; none when the value's
// length does not fit the type or the type has no C form ("metadata type mismatch" to the caller).
std::optional<VeskMetadataEntry> metadata_entry_to_c(std::string_view key, std::span<const uint8_t> value,
                                                     uint8_t stored_type);
void release(VeskMetadataEntry& entry);

namespace detail {

// The `data` of every empty array the library hands out: never null, never freed.
alignas(std::max_align_t) inline constexpr unsigned char kEmptyArrayData[sizeof(std::max_align_t)] = {};

template <class Array>
using ArrayElement = std::remove_cvref_t<decltype(*std::declval<Array>().data)>;

template <class T>
concept Releasable = requires(T& value) { release(value); };

[[noreturn]] void array_panic(const char* message);

template <class T>
size_t array_bytes(size_t len, const char* overflow_message) {
  if (len > SIZE_MAX / sizeof(T)) array_panic(overflow_message);
  return len * sizeof(T);
}

}  // namespace detail

// A typed array (VeskCStringArray, VeskTraceEntryArray, VeskIdArray, ...) holding `elements` in
// order, in a buffer of exactly len x sizeof(T) bytes. Its `data` is never null, also when empty.
template <class Array>
Array make_c_array(std::vector<detail::ArrayElement<Array>> elements) {
  using T = detail::ArrayElement<Array>;
  static_assert(std::is_trivially_copyable_v<T>, "C array elements are plain records");
  if (elements.empty()) return Array{reinterpret_cast<const T*>(detail::kEmptyArrayData), 0};
  const size_t bytes = detail::array_bytes<T>(elements.size(), "layout overflow in VeskArray<T>::new");
  auto* data = static_cast<T*>(base::tracked_alloc(bytes, alignof(T)));
  std::memcpy(data, elements.data(), bytes);
  return Array{data, elements.size()};
}

// Releases every element that owns memory, then frees the buffer; the array is empty afterwards.
template <class Array>
void release_array(Array& array) {
  using T = detail::ArrayElement<Array>;
  if (array.len != 0 && array.data != nullptr) {
    auto* data = const_cast<T*>(array.data);
    if constexpr (detail::Releasable<T>) {
      for (size_t i = 0; i < array.len; ++i) release(data[i]);
    }
    base::tracked_dealloc(data, detail::array_bytes<T>(array.len, "layout overflow in VeskArray<T>::drop"),
                          alignof(T));
  }
  array = Array{reinterpret_cast<const T*>(detail::kEmptyArrayData), 0};
}

}  // namespace vesk::api

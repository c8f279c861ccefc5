// First context with a message that is made only when the step failed: the lazy form of
// `trace_error_with_message`, for messages that insert values (a path, an address). A success
// passes unchanged and never builds the message. Pure value transformation; thread-safe.
#pragma once

#include <concepts>
#include <expected>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>

#include "error_set/convert.h"

namespace vesk::error_set {

template <ConversionTarget S, class T, class E, std::invocable MakeMessage>
std::expected<T, Traced<S>> trace_error_with_lazy_message(
    std::expected<T, E>&& result, MakeMessage&& make_message,
    std::source_location loc = std::source_location::current()) {
  if (result) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  }
  const std::string message(std::forward<MakeMessage>(make_message)());
  return std::unexpected(trace_error_with_message<S>(std::move(result.error()), message, loc));
}

}  // namespace vesk::error_set

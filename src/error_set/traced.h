// Traced errors: the error value of every fallible step is an inner error plus the trail of call
// sites it passed through (at most 16 frames, oldest dropped first). `Result<T, E>` is the result
// of such a step; `forward` passes a failure upwards, converting it into the caller's error set and
// adding one frame with the caller's position and message. Values are owned by one task at a time;
// the shared context messages and sources are immutable.
#pragma once

#include <concepts>
#include <expected>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "error_set/convert.h"
#include "error_set/sets.h"
#include "error_set/trace.h"
#include "error_set/traced_text.h"

namespace vesk {

template <class T, class E>
using Result = std::expected<T, error_set::Traced<E>>;

namespace error_set {

// The failure path of `forward`: convert into Target, then add the frame.
template <class Target, class E>
Traced<Target> forward_failure(Traced<E>&& error, std::string_view message,
                               std::source_location loc) {
  TraceFrame frame = TraceFrame::at(loc, SharedText::copy(message));
  if constexpr (std::is_same_v<Target, E>) {
    error.trace.push(std::move(frame));
    return std::move(error);
  } else {
    auto matched = downcast_into<Target>(into_boxed(std::move(error)));
    if (matched) {
      matched->trace.push(std::move(frame));
      return std::move(*matched);
    }
    matched.error().trace.push(std::move(frame));
    return wrap_as_internal<Target>(std::move(matched.error()));
  }
}

template <class Target, class E>
using ForwardTarget = std::conditional_t<std::is_void_v<Target>, E, Target>;

template <class T, class Target>
Result<T, Target> pass_success(auto&& result) {
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return Result<T, Target>(std::in_place, std::move(*result));
  }
}

}  // namespace error_set

// A success passes unchanged (nothing is allocated); a failure is converted into `Target` (by
// default its own set) and gains one frame at the caller's position carrying `message`.
template <class Target = void, class T, class E>
Result<T, error_set::ForwardTarget<Target, E>> forward(
    std::expected<T, error_set::Traced<E>>&& result, std::string_view message,
    std::source_location loc = std::source_location::current()) {
  using To = error_set::ForwardTarget<Target, E>;
  if (result) return error_set::pass_success<T, To>(result);
  return std::unexpected(error_set::forward_failure<To>(std::move(result.error()), message, loc));
}

// As `forward`, with the message made by `make_message` only when the step failed.
template <class Target = void, class T, class E, std::invocable MakeMessage>
Result<T, error_set::ForwardTarget<Target, E>> forward_with(
    std::expected<T, error_set::Traced<E>>&& result, MakeMessage&& make_message,
    std::source_location loc = std::source_location::current()) {
  using To = error_set::ForwardTarget<Target, E>;
  if (result) return error_set::pass_success<T, To>(result);
  const std::string message(make_message());
  return std::unexpected(error_set::forward_failure<To>(std::move(result.error()), message, loc));
}

namespace error_set {

// Adds one frame with `message` at the caller's position to a failure that stays in its own set.
template <class E>
Traced<E> add_context(Traced<E>&& error, std::string_view message,
                      std::source_location loc = std::source_location::current()) {
  error.trace.push(TraceFrame::at(loc, SharedText::copy(message)));
  return std::move(error);
}

}  // namespace error_set
}  // namespace vesk

// Unwraps `expr` into `var` or returns its error from the enclosing function.
#define VESK_TRY(var, expr)                                                     \
  auto var##_result_ = (expr);                                                  \
  if (!var##_result_) return std::unexpected(std::move(var##_result_.error())); \
  auto var = std::move(*var##_result_)

// The same for coroutines.
#define VESK_CO_TRY(var, expr)                                                     \
  auto var##_result_ = (expr);                                                     \
  if (!var##_result_) co_return std::unexpected(std::move(var##_result_.error())); \
  auto var = std::move(*var##_result_)

#define VESK_TRY_CONCAT_INNER_(a, b) a##b
#define VESK_TRY_CONCAT_(a, b) VESK_TRY_CONCAT_INNER_(a, b)

// For results without a value: returns the error from the enclosing function, else goes on.
#define VESK_TRY_VOID(expr)                                        \
  if (auto VESK_TRY_CONCAT_(vesk_void_result_, __LINE__) = (expr); \
      !VESK_TRY_CONCAT_(vesk_void_result_, __LINE__))              \
  return std::unexpected(std::move(VESK_TRY_CONCAT_(vesk_void_result_, __LINE__).error()))

// The result is bound before it is tested: an await inside a condition is miscompiled by g++ 12.
#define VESK_CO_TRY_VOID(expr)                                      \
  auto VESK_TRY_CONCAT_(vesk_void_result_, __LINE__) = (expr);      \
  if (!VESK_TRY_CONCAT_(vesk_void_result_, __LINE__))               \
  co_return std::unexpected(std::move(VESK_TRY_CONCAT_(vesk_void_result_, __LINE__).error()))

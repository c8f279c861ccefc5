// Traced errors: the error value of every fallible step, an inner error plus the trail of call sites
// it passed through (at most 16 frames, oldest dropped first). Values are owned by one task at a time;
// the shared context messages are immutable.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::error_set {

struct TraceFrame {
  std::string_view file;
  uint32_t line = 0;
  uint32_t column = 0;
  std::shared_ptr<const std::string> context;

  static TraceFrame at(std::source_location loc, std::shared_ptr<const std::string> context = nullptr) {
    return TraceFrame{loc.file_name(), loc.line(), loc.column(), std::move(context)};
  }
};

struct Trace {
  static constexpr size_t kMaxFrames = 16;

  std::vector<TraceFrame> locations;
  bool overflow = false;

  static Trace with_frame(TraceFrame frame) {
    Trace trace;
    trace.locations.reserve(8);
    trace.locations.push_back(std::move(frame));
    return trace;
  }

  void push(TraceFrame frame) {
    if (locations.size() >= kMaxFrames) {
      locations.erase(locations.begin());
      overflow = true;
    }
    locations.push_back(std::move(frame));
  }
};

template <class E>
struct Traced {
  E inner;
  Trace trace;
};

template <class E>
Traced<E> make_traced(E inner, std::source_location loc = std::source_location::current()) {
  return Traced<E>{std::move(inner), Trace::with_frame(TraceFrame::at(loc))};
}

}  // namespace vesk::error_set

namespace vesk {

template <class T, class E>
using Result = std::expected<T, error_set::Traced<E>>;

// Adds one frame with `context` at the caller's position to a failed result; success passes unchanged.
template <class T, class E>
Result<T, E> forward(Result<T, E>&& result, std::string_view context,
                     std::source_location loc = std::source_location::current()) {
  if (!result) {
    result.error().trace.push(
        error_set::TraceFrame::at(loc, std::make_shared<const std::string>(context)));
  }
  return std::move(result);
}

}  // namespace vesk

// Unwraps `expr` into `var` or returns its error from the enclosing function.
#define VESK_TRY(var, expr)                                 \
  auto var##_result_ = (expr);                              \
  if (!var##_result_) return std::unexpected(std::move(var##_result_.error())); \
  auto var = std::move(*var##_result_)

// The same for coroutines.
#define VESK_CO_TRY(var, expr)                              \
  auto var##_result_ = (expr);                              \
  if (!var##_result_) co_return std::unexpected(std::move(var##_result_.error())); \
  auto var = std::move(*var##_result_)

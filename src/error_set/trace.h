// The trail of a failure: the frames (source position and optional context message) of the call
// sites it passed, oldest first, at most 16; once a frame had to be dropped, `overflow` stays set.
// `Traced<E>` pairs an inner error with its trace. Values are owned by one holder at a time; the
// messages are shared immutable texts.
#pragma once

#include <cstdint>
#include <source_location>
#include <string_view>
#include <utility>

#include "base/growvec/tracked_allocator.h"
#include "error_set/error_set.h"
#include "error_set/shared_text.h"

namespace vesk::error_set {

struct TraceFrame {
  std::string_view file;
  uint32_t line = 0;
  uint32_t column = 0;
  SharedText context;

  static TraceFrame at(SourcePosition position, SharedText context = nullptr) {
    return TraceFrame{position.file, position.line, position.column, std::move(context)};
  }
  static TraceFrame at(std::source_location location, SharedText context = nullptr) {
    return at(SourcePosition::of(location), std::move(context));
  }
};

struct Trace {
  static constexpr size_t kMaxFrames = 16;
  static constexpr size_t kInitialCapacity = 8;

  base::TrackedVector<TraceFrame> locations;
  bool overflow = false;

  static Trace with_frame(TraceFrame frame) {
    Trace trace;
    trace.locations.reserve(kInitialCapacity);
    trace.locations.push_back(std::move(frame));
    return trace;
  }

  // Appends `frame`; at the cap the oldest frame is dropped first and `overflow` set.
  void push(TraceFrame frame) {
    if (locations.size() >= kMaxFrames) {
      locations.erase(locations.begin());
      overflow = true;
    }
    locations.push_back(std::move(frame));
  }

  // The newest frame that carries a message (an empty message counts), or null.
  const TraceFrame* newest_with_context() const {
    for (auto it = locations.rbegin(); it != locations.rend(); ++it) {
      if (it->context) return &*it;
    }
    return nullptr;
  }
};

template <class E>
struct Traced {
  E inner;
  Trace trace;
};

// Starts a trace: `inner` with one frame at the caller's position and no message.
template <class E>
Traced<E> make_traced(E inner, std::source_location loc = std::source_location::current()) {
  return Traced<E>{std::move(inner), Trace::with_frame(TraceFrame::at(loc))};
}

// A value of set S of one of its kinds, with one frame at the caller's position.
template <ErrorSetType S, class K>
requires std::constructible_from<S, K> Traced<S> new_traced(
    K kind_value, std::source_location loc = std::source_location::current()) {
  return Traced<S>{S(std::move(kind_value)), Trace::with_frame(TraceFrame::at(loc))};
}

template <ErrorSetType S, class K>
requires std::constructible_from<S, K> Traced<S> new_traced(K kind_value, SourcePosition position) {
  return Traced<S>{S(std::move(kind_value)), Trace::with_frame(TraceFrame::at(position))};
}

// The trace of a value of any set, whatever its member.
template <class E>
const Trace& trace_of(const Traced<E>& value) {
  return value.trace;
}

// Appends a frame to a value of a set, whatever its member.
template <class E>
void push_trace_frame(Traced<E>& value, TraceFrame frame) {
  value.trace.push(std::move(frame));
}

}  // namespace vesk::error_set

// Display and debug text of traced errors. Display: for a value of an error set, the kind's text
// alone, or for `Internal` the newest context message, ": " and the source's text; for any other
// traced error, the newest message, ": " and the inner error's text. Debug: the single-line record
// form with every frame, and its alternate form with one field a line. Pure functions of the value.
#pragma once

#include <string>
#include <type_traits>

#include "error_set/debug_text.h"
#include "error_set/trace.h"

namespace vesk::error_set {

void write_frame_debug(std::string& out, const TraceFrame& frame);
void write_trace_debug(std::string& out, const Trace& trace);
// "message: " of the newest frame with a message, if any.
void write_newest_context(std::string& out, const Trace& trace);

template <class E>
void write_inner_display(std::string& out, const E& inner) {
  if constexpr (ErrorSetType<E>) {
    inner.value().write_display(out);
  } else if constexpr (std::is_same_v<E, Internal>) {
    if (inner.source) inner.source->write_display(out);
  } else if constexpr (ErrorKindType<E>) {
    KindValue(inner).write_display(out);
  } else {
    inner.write_display(out);
  }
}

template <class E>
void write_inner_debug(std::string& out, const E& inner) {
  if constexpr (ErrorSetType<E>) {
    inner.value().write_debug(out);
  } else if constexpr (ErrorKindType<E>) {
    KindValue(inner).write_debug(out);
  } else {
    inner.write_debug(out);
  }
}

template <class E>
void write_display(std::string& out, const Traced<E>& error) {
  if constexpr (ErrorSetType<E>) {
    if (error.inner.kind() != ErrorKind::Internal) {
      error.inner.value().write_display(out);
      return;
    }
  }
  write_newest_context(out, error.trace);
  write_inner_display(out, error.inner);
}

template <class E>
void write_debug(std::string& out, const Traced<E>& error) {
  if constexpr (ErrorSetType<E>) {
    out += kind_name(error.inner.kind());
    out += '(';
  }
  out += "Traced { inner: ";
  write_inner_debug(out, error.inner);
  out += ", trace: ";
  write_trace_debug(out, error.trace);
  out += " }";
  if constexpr (ErrorSetType<E>) out += ')';
}

// The display text as a new string.
template <class E>
std::string traced_to_string(const Traced<E>& error) {
  std::string out;
  write_display(out, error);
  return out;
}

template <class E>
std::string traced_debug_string(const Traced<E>& error) {
  std::string out;
  write_debug(out, error);
  return out;
}

// The alternate (pretty) debug form: one field or element a line.
template <class E>
std::string traced_debug_pretty_string(const Traced<E>& error) {
  return pretty_debug_text(traced_debug_string(error));
}

}  // namespace vesk::error_set

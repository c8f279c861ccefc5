// Conversions between error sets. Every conversion passes through the neutral form, a
// `Traced<BoxedError>`: boxing keeps the kind and the trace, the target set takes the kind back
// when it holds it, and anything else becomes the target's `Internal` (an `Internal` keeps its
// source and is never wrapped in another). Conversions move, never copy, and never touch the
// frames.
#pragma once

#include <concepts>
#include <expected>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "error_set/traced_text.h"

namespace vesk::error_set {

// One error held behind the error interface: a kind with its payload (no allocation for a kind
// without payload) or any other error object.
class BoxedError {
 public:
  explicit BoxedError(KindValue kind) : content_(std::move(kind)) {}
  explicit BoxedError(SharedError object) : content_(std::move(object)) {}

  ErrorTypeId type_id() const;
  // The boxed kind, or null when the box holds another error object.
  KindValue* kind_value() { return std::get_if<KindValue>(&content_); }
  const KindValue* kind_value() const { return std::get_if<KindValue>(&content_); }

  void write_display(std::string& out) const;
  void write_debug(std::string& out) const;

  // The source for an `Internal` made from this box: a boxed `Internal` gives its own source, a
  // boxed kind is put under shared ownership, any other object is used as it is.
  SharedError into_source() &&;

 private:
  std::variant<KindValue, SharedError> content_;
};

// A whole traced error held as an error object (for example a value of another component's set that
// is to stay opaque). Its source is the source of its `Internal`, if it is one.
template <class E>
class TracedError final : public ErrorObject {
 public:
  explicit TracedError(Traced<E> error) : error_(std::move(error)) {}
  void write_debug(std::string& out) const override { error_set::write_debug(out, error_); }
  void write_display(std::string& out) const override { error_set::write_display(out, error_); }
  const ErrorObject* source() const override {
    if constexpr (ErrorSetType<E>) {
      return error_.inner.source().get();
    } else if constexpr (std::is_same_v<E, Internal>) {
      return error_.inner.source.get();
    } else {
      return nullptr;
    }
  }
  ErrorTypeId type_id() const override { return type_id_of<Traced<E>>(); }
  const Traced<E>& error() const { return error_; }

 private:
  Traced<E> error_;
};

template <class T>
struct is_traced : std::false_type {};
template <class E>
struct is_traced<Traced<E>> : std::true_type {};

// A plain failure under shared ownership, ready to be the source of `Internal`.
template <class P>
SharedError to_shared_error(P&& plain) {
  using Plain = std::remove_cvref_t<P>;
  if constexpr (std::is_same_v<Plain, SharedError>) {
    return std::forward<P>(plain);
  } else if constexpr (std::is_same_v<Plain, std::error_code>) {
    return make_shared_error<IoError>(plain);
  } else if constexpr (is_traced<Plain>::value) {
    return make_shared_error<TracedError<decltype(plain.inner)>>(std::forward<P>(plain));
  } else {
    static_assert(std::derived_from<Plain, ErrorObject>, "a plain failure is an ErrorObject");
    return make_shared_error<Plain>(std::forward<P>(plain));
  }
}

template <class T>
concept ConversionTarget = ErrorSetType<T> || std::same_as<T, Internal>;

// Boxing: the inner error into the neutral form, trace unchanged.
template <class E>
Traced<BoxedError> into_boxed(Traced<E>&& error) {
  if constexpr (std::is_same_v<E, BoxedError>) {
    return std::move(error);
  } else if constexpr (ErrorSetType<E>) {
    return {BoxedError(std::move(error.inner).take_value()), std::move(error.trace)};
  } else if constexpr (ErrorKindType<E>) {
    return {BoxedError(KindValue(std::move(error.inner))), std::move(error.trace)};
  } else {
    return {BoxedError(to_shared_error(std::move(error.inner))), std::move(error.trace)};
  }
}

// The member of S of the boxed kind; the box back, unchanged, when S lacks it. `Internal` never
// matches here.
template <ConversionTarget S>
std::expected<Traced<S>, Traced<BoxedError>> downcast_into(Traced<BoxedError>&& boxed) {
  if constexpr (ErrorSetType<S>) {
    KindValue* kind = boxed.inner.kind_value();
    if (kind && kind->kind() != ErrorKind::Internal && S::holds(kind->kind())) {
      return Traced<S>{*S::from_member(std::move(*kind)), std::move(boxed.trace)};
    }
  }
  return std::unexpected(std::move(boxed));
}

// The `Internal` of S holding the boxed error (or, for a boxed `Internal`, its very source).
template <ConversionTarget S>
Traced<S> wrap_as_internal(Traced<BoxedError>&& boxed) {
  Internal internal{std::move(boxed.inner).into_source()};
  if constexpr (ErrorSetType<S>) {
    return Traced<S>{S(std::move(internal)), std::move(boxed.trace)};
  } else {
    return Traced<S>{std::move(internal), std::move(boxed.trace)};
  }
}

template <ConversionTarget S>
Traced<S> from_boxed(Traced<BoxedError>&& boxed) {
  auto matched = downcast_into<S>(std::move(boxed));
  if (matched) return std::move(*matched);
  return wrap_as_internal<S>(std::move(matched.error()));
}

// Converts without adding a frame (forward adds one).
template <ConversionTarget S, class E>
Traced<S> convert_into(Traced<E>&& error) {
  if constexpr (std::is_same_v<S, E>) {
    return std::move(error);
  } else {
    return from_boxed<S>(into_boxed(std::move(error)));
  }
}

// Starting a trace from a plain failure: the target's `Internal` with the failure as its source and
// one frame, with or without a message.
template <ConversionTarget S>
Traced<S> internal_with_frame(SharedError source, TraceFrame frame) {
  Internal internal{std::move(source)};
  if constexpr (ErrorSetType<S>) {
    return Traced<S>{S(std::move(internal)), Trace::with_frame(std::move(frame))};
  } else {
    return Traced<S>{std::move(internal), Trace::with_frame(std::move(frame))};
  }
}

template <ConversionTarget S, class P>
Traced<S> trace_error_with_message(P&& plain, std::string_view message, SourcePosition position) {
  return internal_with_frame<S>(to_shared_error(std::forward<P>(plain)),
                                TraceFrame::at(position, SharedText::copy(message)));
}

template <ConversionTarget S, class P>
Traced<S> trace_error_with_message(P&& plain, std::string_view message,
                                   std::source_location loc = std::source_location::current()) {
  return trace_error_with_message<S>(std::forward<P>(plain), message, SourcePosition::of(loc));
}

// The same step over a whole result: a success passes unchanged.
template <ConversionTarget S, class T, class E>
std::expected<T, Traced<S>> trace_error_with_message(
    std::expected<T, E>&& result, std::string_view message,
    std::source_location loc = std::source_location::current()) {
  if (result) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  }
  return std::unexpected(trace_error_with_message<S>(std::move(result.error()), message, loc));
}

template <ConversionTarget S, class P>
Traced<S> trace_error(P&& plain, SourcePosition position) {
  return internal_with_frame<S>(to_shared_error(std::forward<P>(plain)), TraceFrame::at(position));
}

template <ConversionTarget S, class P>
Traced<S> trace_error(P&& plain, std::source_location loc = std::source_location::current()) {
  return trace_error<S>(std::forward<P>(plain), SourcePosition::of(loc));
}

// An error that is a text: `Internal` with a `StringError` source, one frame without message.
template <ConversionTarget S>
Traced<S> internal_from_text(std::string_view text, SourcePosition position) {
  return internal_with_frame<S>(new_string_error(text), TraceFrame::at(position));
}

template <ConversionTarget S>
Traced<S> internal_from_text(std::string_view text,
                             std::source_location loc = std::source_location::current()) {
  return internal_from_text<S>(text, SourcePosition::of(loc));
}

// The same with a text the caller already formatted, moved in without a copy.
template <ConversionTarget S>
Traced<S> internal_from_owned_text(std::string&& text, SourcePosition position) {
  return internal_with_frame<S>(make_shared_error<StringError>(std::move(text)),
                                TraceFrame::at(position));
}

template <ConversionTarget S>
Traced<S> internal_from_owned_text(std::string&& text,
                                   std::source_location loc = std::source_location::current()) {
  return internal_from_owned_text<S>(std::move(text), SourcePosition::of(loc));
}

}  // namespace vesk::error_set

// Constructors that turn a failure without a kind of its own into the `Internal` kind of an engine
// error set: a failed task join with a message saying what the task did, or a bare text. Each error
// has one frame pointing at the declaration of its set, or at the fixed origin that set is known by.
// Pure; the results are plain values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error_set/boundary/declaration_positions.h"
#include "error_set/convert.h"
#include "error_set/error_object.h"
#include "error_set/join_failure.h"
#include "error_set/sets.h"
#include "error_set/shared_text.h"

namespace vesk::revision {

using error_set::JoinFailure;

namespace detail {

template <class E>
error_set::Traced<E> engine_internal(error_set::SharedError source, error_set::SharedText message) {
  return error_set::internal_with_frame<E>(
      std::move(source), error_set::TraceFrame::at(error_set::declaration_position<E>(), std::move(message)));
}

}  // namespace detail

template <class E>
error_set::Traced<E> internal_error_from_join_failure(JoinFailure failure, std::string_view message) {
  return detail::engine_internal<E>(error_set::make_shared_error<JoinFailure>(std::move(failure)),
                                    error_set::SharedText::copy(message));
}

template <class E>
error_set::Traced<E> internal_error_from_text(std::string_view text) {
  return detail::engine_internal<E>(error_set::new_string_error(text), nullptr);
}

template <class E>
error_set::Traced<E> internal_error_from_string(std::string text) {
  return detail::engine_internal<E>(error_set::make_shared_error<error_set::StringError>(std::move(text)),
                                    nullptr);
}

// The staging module's counterparts, in the staging error set.
error_set::Traced<error_set::StageError> stage_internal_error_with_message(
    error_set::SharedError error, std::string_view message);
error_set::Traced<error_set::StageError> stage_internal_error_from_text(std::string_view text);
error_set::Traced<error_set::StageError> stage_internal_error_from_string(std::string text);

}  // namespace vesk::revision

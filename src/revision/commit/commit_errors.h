// The commit's results and the builders of its own failures: a bare text as `Internal`, a task that
// was cancelled or ended by an exception as `Internal` with a message saying which task it was.
// Pure helpers over plain values.
#pragma once

#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/runtime/spawn.h"
#include "error_set/convert.h"
#include "error_set/sets.h"
#include "error_set/trace.h"
#include "error_set/traced.h"

namespace vesk::revision {

template <class T>
using CommitResult = Result<T, error_set::CommitError>;
using CommitTraced = error_set::Traced<error_set::CommitError>;

inline constexpr std::string_view kCommitTarget = "vesk_revision::commit";
inline constexpr std::string_view kRecursionTaskFailed = "Recursion task failed";
inline constexpr std::string_view kStateBlockFailed = "Failed deserializing state block";
inline constexpr std::string_view kDiscardStagedDeleteFailed = "Failed discarding node staged for delete";

// A failure of another error set as the commit's, keeping its kind where the commit has it.
template <class T, class E>
CommitResult<T> into_commit_error(Result<T, E>&& result) {
  if (!result) return std::unexpected(error_set::convert_into<error_set::CommitError>(std::move(result.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

CommitTraced commit_internal(std::string text, std::source_location loc = std::source_location::current());
CommitTraced commit_join_failure(const base::JoinError& error, std::string_view message);

}  // namespace vesk::revision

// What every query on an open revision tree shares: finding the tree (and staying counted in flight
// on it until the caller has the result), the outcomes of invalid input and of failed reads, the
// kind of a node, and the event helpers that copy the state's values into the C records. Safe from
// any task.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <source_location>
#include <string_view>

#include "api/frame/c_values.h"
#include "api/frame/call_frame.h"
#include "api/frame/owned_text.h"
#include "api/revision_tree/tree_handle.h"
#include "error_set/convert.h"
#include "error_set/sets.h"
#include "revision/node/node_flags.h"
#include "vesk/vesk.h"

namespace vesk::api {

inline constexpr std::string_view kUnknownTreeText = "revision tree handle is unknown or has been closed";

inline constexpr uint32_t kQueryOk = VESK_REVISION_TREE_QUERY_OK;
inline constexpr uint32_t kQueryInvalid = VESK_REVISION_TREE_QUERY_INVALID;
inline constexpr uint32_t kQueryFailed = VESK_REVISION_TREE_QUERY_FAILED;

// Looks the tree of the call up. Found: the call holds the guard until the caller has seen the
// final result, and the command log's start lines are written. Not found: none, and no log line.
std::shared_ptr<RevisionTreeGuard> begin_tree_call(OperationCall& call, uint64_t handle_id);

// Code 1 with "invalid arguments: " and `reason`.
CallOutcome invalid_tree_input(std::string_view reason);

// Code -1: `error` as the source of an internal failure whose newest frame says `context`.
template <class E>
CallOutcome failed_tree_read(error_set::Traced<E> error, std::string_view context,
                             std::source_location where = std::source_location::current()) {
  return CallOutcome::from_error(
      error_set::trace_error_with_message<error_set::HandleError>(std::move(error), context, where));
}

// File, else link, else directory.
uint32_t node_kind(revision::NodeFlags flags);


}  // namespace vesk::api

// What the file query bodies share: the call outcome of an engine result, and the metadata sender
// that turns a metadata blob into the caller's metadata entry events.
#pragma once

#include <span>

#include "api/context/metadata_events.h"
#include "api/frame/call_outcome.h"
#include "revision/file/file_history.h"

namespace vesk::api {

template <class Set>
CallOutcome file_query_outcome(const Result<void, Set>& result) {
  if (!result) return CallOutcome::from_error(result.error());
  return CallOutcome::success();
}

inline revision::FileMetadataSender file_query_metadata_sender() {
  return [](std::span<const uint8_t> blob) { return emit_metadata_entries(blob); };
}

}  // namespace vesk::api

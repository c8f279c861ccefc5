// What the file query bodies share: the metadata sender that turns a metadata blob into the caller's
// metadata entry events.
#pragma once

#include <span>

#include "api/context/metadata_events.h"
#include "api/frame/call_outcome.h"
#include "revision/file/file_history.h"

namespace vesk::api {

inline revision::FileMetadataSender file_query_metadata_sender() {
  return [](std::span<const uint8_t> blob) { return emit_metadata_entries(blob); };
}

}  // namespace vesk::api

// The host of calls whose tests read the paths of the changes a status reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "api/support/event_host.h"
#include "vesk/vesk.h"

namespace vesk::api::testing {

// The path of a status change is the one event text these tests read.
inline std::optional<size_t> status_path_text(uint32_t type) {
  if (type == VESK_EVENT_REPOSITORY_STATUS_CHANGES) return offsetof(VeskRepositoryStatusChangeEventData, path);
  return std::nullopt;
}
using WorkingCopyHost = EventHost<&status_path_text>;

}  // namespace vesk::api::testing

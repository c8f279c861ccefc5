// The store-maintenance reporter of a running call: each of its six reports becomes one event of the
// call (types 220 to 225) carrying the report's number unchanged. The sink refers to the call weakly,
// so a maintenance run that outlives its call drops what it reports. Thread-safe.
#pragma once

#include <memory>

#include "storage/local/maintenance_progress.h"

namespace vesk::api {

// The reporter bound to the call running on the calling task; none outside a call.
std::shared_ptr<storage::MaintenanceProgress> relay_event_sink_for_running_call();

}  // namespace vesk::api

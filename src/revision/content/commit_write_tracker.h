// The write tracker of a commit's uploads: with reporting on, every fragment stored through it is
// reported to the running call as an upload event (type 113: its header and whether it already
// existed) through the engine's call event sender. Thread-safe.
#pragma once

#include "storage/write/write_tracker.h"

namespace vesk::revision {

storage::TrackerHandle new_commit_write_tracker(bool report_uploads);

}  // namespace vesk::revision

// The write tracker of the commit's uploads: with reporting on, every fragment stored through it is
// reported to the running call as an upload event (its header and whether it already existed), by
// the reporter the call frame installs. The reporter may be called from any thread.
#pragma once

#include "storage/write/write_tracker.h"

namespace vesk::revision {

using UploadReporter = void (*)(const storage::Fragment& header, bool existed);

// Stores the reporter; a later call replaces it (null removes it).
void set_upload_reporter(UploadReporter reporter);

storage::TrackerHandle new_commit_write_tracker(bool report_uploads);

}  // namespace vesk::revision

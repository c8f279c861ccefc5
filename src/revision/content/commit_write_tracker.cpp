#include "revision/content/commit_write_tracker.h"

#include "storage/write/event_observer.h"

namespace vesk::revision {

storage::TrackerHandle new_commit_write_tracker(bool report_uploads) {
  if (!report_uploads) return storage::new_write_tracker();
  return storage::new_write_tracker_with_observer(storage::new_event_observer());
}

}  // namespace vesk::revision

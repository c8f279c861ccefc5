// The write observer that reports each fragment stored through a tracker to the running call's
// caller as one event of type 113, through the process's call-event sender. Thread-safe.
#pragma once

#include <memory>

#include "storage/write/write_tracker.h"

namespace vesk::storage {

// An observer whose three notifications each send one event of type 113 with the 16-byte value as
// stored (for fragments: flags, size_payload, size_content, little-endian) and the flag.
std::shared_ptr<WriteObserver> new_event_observer();

}  // namespace vesk::storage

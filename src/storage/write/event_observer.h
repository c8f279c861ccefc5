// The write observer that reports every fragment stored through a tracker to the operation's caller
// as one event of type 113: the 16-byte fragment header and whether the fragment already existed.
// The storage component cannot reach the caller's execution context itself; the layer that owns it
// installs an event sender once per process, and events are dropped while none is installed.
// Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "storage/write/write_tracker.h"

namespace vesk::storage {

inline constexpr uint32_t kUploadFinishedEvent = 113;
// The event's data: the header as stored (flags, size_payload, size_content, little-endian) and the flag.
inline constexpr size_t kUploadFinishedEventBytes = kFragmentHeaderBytes + 1;

// Hands one event to the caller of the operation running on the calling task.
using StorageEventSender = void (*)(uint32_t type, std::span<const uint8_t> data);

// Stores `sender` when none is stored yet; true when this call stored it.
bool set_storage_event_sender(StorageEventSender sender);

// An observer whose three notifications each send one event of type 113.
std::shared_ptr<WriteObserver> new_event_observer();

}  // namespace vesk::storage

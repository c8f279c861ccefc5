// The events of the lock operations in the caller's 280-byte event record, payload from offset 8:
// a list header (the number of path events that follow and whether those paths were left alone) and
// one path event per path. Acquire reports through types 120 and 121, release through 126 and 127.
// Sending is safe from any task of a call; outside a call the events are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vesk/events.h"

namespace vesk::revision {

using LockPathListEventData = VeskLockFilePathListEventData;
using LockPathEventData = VeskLockFilePathEventData;

static_assert(offsetof(VeskEvent, data) == 8);
static_assert(offsetof(LockPathListEventData, unaffected) == 8);
static_assert(offsetof(LockPathEventData, path) == 0 && sizeof(LockPathEventData) == 16);

// Sends the list header of `type`.
void send_lock_path_list_event(uint32_t type, uint64_t count, bool unaffected);
// Sends one path event of `type` with a copy of `path`.
void send_lock_path_event(uint32_t type, std::string_view path);

}  // namespace vesk::revision

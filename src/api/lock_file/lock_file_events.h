// The events of the lock query and status operations in the caller's 280-byte event record,
// payload from offset 8: the count that opens a listing (types 122 and 124) and one entry per lock
// (123 for status, 125 for query, which also names the lock's branch). Sent from the operation's own
// task once every answer is in, so the entries arrive sorted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "revision/lock/lock_client.h"
#include "vesk/events.h"

namespace vesk::api {

using LockListBeginEventData = VeskLockFileListBeginEventData;
using LockStatusEntryEventData = VeskLockFileStatusEntryEventData;
using LockQueryEntryEventData = VeskLockFileQueryEntryEventData;

static_assert(offsetof(LockStatusEntryEventData, owner) == 16 && offsetof(LockStatusEntryEventData, locked_at) == 32);
static_assert(offsetof(LockQueryEntryEventData, path) == 16 && offsetof(LockQueryEntryEventData, owner) == 32 &&
              offsetof(LockQueryEntryEventData, locked_at) == 48);

void send_lock_list_begin(uint32_t type, uint64_t count);
void send_lock_status_entry(const revision::LockRecord& record);
void send_lock_query_entry(const revision::LockRecord& record);

}  // namespace vesk::api

// The record of the branch info event (type 19): what is known of one branch locally and on the
// server, with the texts and the stack of the metadata copy that was chosen. Plain data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vesk/events.h"

namespace vesk::api {

inline constexpr uint32_t kBranchInfoEvent = VESK_EVENT_BRANCH_INFO;

struct BranchInfoEventData {
  uint8_t id[16];
  VeskCString name;           // the id in hex when the metadata has no readable name
  VeskCString category;
  uint8_t local_latest[32];   // zero without a local record
  uint8_t remote_latest[32];  // zero without a server record
  uint8_t parent[16];         // of the first stack entry; zero for an empty stack
  uint8_t branch_point[32];
  VeskCString creator;
  uint64_t created;
  VeskArray stack;            // VeskBranchStackEntry records
  uint8_t branch_flag;        // the local record's flag, else the server record's
  uint8_t padding[7];
};

// Offsets within the event's data, which starts 8 bytes into the event record.
static_assert(offsetof(BranchInfoEventData, name) == 16);
static_assert(offsetof(BranchInfoEventData, category) == 32);
static_assert(offsetof(BranchInfoEventData, local_latest) == 48);
static_assert(offsetof(BranchInfoEventData, remote_latest) == 80);
static_assert(offsetof(BranchInfoEventData, parent) == 112);
static_assert(offsetof(BranchInfoEventData, branch_point) == 128);
static_assert(offsetof(BranchInfoEventData, creator) == 160);
static_assert(offsetof(BranchInfoEventData, created) == 176);
static_assert(offsetof(BranchInfoEventData, stack) == 184);
static_assert(offsetof(BranchInfoEventData, branch_flag) == 200);

}  // namespace vesk::api

// The record of the branch info event (type 19): what is known of one branch locally and on the
// server, with the texts and the stack of the metadata copy that was chosen. Plain data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vesk/events.h"

namespace vesk::api {

inline constexpr uint32_t kBranchInfoEvent = VESK_EVENT_BRANCH_INFO;

using BranchInfoEventData = VeskBranchInfoEventData;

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

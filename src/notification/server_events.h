// The events a subscription sends its caller: the records of types 181 to 187 with their fixed
// layouts (the data of a VeskEvent, from offset 8), and the conversion of one server event into
// one of them. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/types/typed_bytes.h"
#include "vesk/common.h"
#include "vesk/events.h"

namespace vesk::notification {

class Event;

// Types 181 and 182: a branch was created or deleted.
struct BranchEventData {
  uint8_t branch[16];
};

// Type 183: a branch received a new revision.
struct BranchPushedEventData {
  uint8_t revision[32];
  uint64_t revision_number;
  uint8_t branch[16];
  VeskCString user_id;
};

// Types 184 and 185: resources were locked or unlocked; `branch` is the first resource's, and
// `resources` holds each resource's description in order.
struct ResourceEventData {
  VeskCString user_id;
  uint8_t branch[16];
  VeskCStringArray resources;
};

// Offsets within the event record: the data starts at 8.
static_assert(offsetof(VeskEvent, data) == 8);
static_assert(offsetof(BranchPushedEventData, revision_number) + 8 == 40);
static_assert(offsetof(BranchPushedEventData, branch) + 8 == 48);
static_assert(offsetof(BranchPushedEventData, user_id) + 8 == 64);
static_assert(offsetof(ResourceEventData, branch) + 8 == 24);
static_assert(offsetof(ResourceEventData, resources) + 8 == 40);
static_assert(sizeof(ResourceEventData) + 8 <= sizeof(VeskEvent));

// One event record with the texts and arrays it points into.
struct CallerEvent {
  VeskEvent event{};
  std::shared_ptr<const void> owned;
};

// The caller's record of a server event; none for the kinds the caller is not told about
// (extension events, obliterations, an event without a kind).
std::optional<CallerEvent> caller_event_of(const vesk::notification::Event& event);

// Types 186 and 187: the event loop of `repository_id` started or ended.
CallerEvent loop_event(uint32_t type, const base::Id16& repository_id);

}  // namespace vesk::notification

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

// The records of the caller's events: types 181 and 182 (a branch created or deleted), 183 (a
// branch received a new revision), 184 and 185 (resources locked or unlocked).
using BranchEventData = VeskNotificationBranchEventData;
using BranchPushedEventData = VeskNotificationBranchPushedEventData;
using ResourceEventData = VeskNotificationResourceEventData;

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

// How code below the call frame reaches the caller of the running call. No component below the frame
// can see the caller's execution context, so the frame installs one event sender per process; it hands
// each event to the running call's relay and drops it outside a call. Every event is dropped while no
// sender is installed. Thread-safe.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "vesk/events.h"

namespace vesk::base {

// Hands `event` to the caller of the call running on the calling task. The event's data may point
// into `owned`, which lives until the caller has seen the event (or it was dropped).
using CallEventSender = void (*)(const VeskEvent& event, std::shared_ptr<const void> owned);

// Installs the sender; a later call replaces it (null removes it).
void set_call_event_sender(CallEventSender sender);

// Sends through the installed sender; dropped while none is installed.
void send_call_event(const VeskEvent& event, std::shared_ptr<const void> owned = nullptr);

// Sends an event of `type` whose data is a copy of `data`.
template <class Data>
void send_call_event_data(uint32_t type, const Data& data, std::shared_ptr<const void> owned = nullptr) {
  static_assert(std::is_trivially_copyable_v<Data> && sizeof(Data) <= sizeof(VeskEvent{}.data.bytes));
  VeskEvent event{};
  event.type = type;
  std::memcpy(event.data.bytes, &data, sizeof data);
  send_call_event(event, std::move(owned));
}

}  // namespace vesk::base

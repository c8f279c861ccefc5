/*
 * Packs the lock events' fields into their payload structs and hands them to the call's event
 * sender.
 */
#include "revision/lock/lock_events.h"

#include <memory>
#include <string>

#include "base/call_event.h"

namespace vesk::revision {

void send_lock_path_list_event(uint32_t type, uint64_t count, bool unaffected) {
  LockPathListEventData data{};
  data.count = count;
  data.unaffected = unaffected ? 1 : 0;
  base::send_call_event_data(type, data);
}

void send_lock_path_event(uint32_t type, std::string_view path) {
  // The payload carries a bare pointer, so the copy travels with it as a shared string; moving the
  // handle leaves the characters in place.
  auto text = std::make_shared<const std::string>(path);
  LockPathEventData data{};
  data.path = VeskCString{text->c_str(), text->size()};
  base::send_call_event_data(type, data, std::move(text));
}

}  // namespace vesk::revision

#include "revision/merge/merge_events.h"

#include <cstring>
#include <memory>
#include <string>

#include "base/call_event.h"
#include "vesk/events.h"

namespace vesk::revision {

void send_merge_path_event(uint32_t type, std::string_view path) {
  auto text = std::make_shared<std::string>(path);
  VeskMergePathEventData data{};
  data.path = VeskCString{text->c_str(), text->size()};
  base::send_call_event_data(type, data, std::move(text));
}

void send_ignored_path_event(std::string_view user_path) {
  send_merge_path_event(VESK_EVENT_PATH_CHANGED, user_path);
}

void send_merge_staged_event(uint32_t type, const base::Id16& repository, const base::Address& staged) {
  VeskMergeStagedEventData data{};
  std::memcpy(data.repository_id.bytes, repository.bytes.data(), sizeof data.repository_id.bytes);
  std::memcpy(data.staged_state.bytes, staged.bytes.data(), sizeof data.staged_state.bytes);
  base::send_call_event_data(type, data);
}

}  // namespace vesk::revision

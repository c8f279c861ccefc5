/*
 * Packs paths, ids and statuses into the event structs the host reads and hands them to the
 * running call. Events with a path pass along a shared string that owns the text, since the struct
 * holds only a pointer and a size.
 */
#include "revision/merge/merge_events.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "base/call_event.h"
#include "vesk/events.h"

namespace vesk::revision {

void send_merge_path_event(uint32_t type, std::string_view path) {
  // `data.path` points into this heap string. Moving the shared pointer into the event does not
  // move the text, so the pointer stays valid.
  auto text = std::make_shared<std::string>(path);
  VeskMergePathEventData data{};
  data.path = VeskCString{text->c_str(), text->size()};
  base::send_call_event_data(type, data, std::move(text));
}

void send_ignored_path_event(std::string_view user_path) {
  send_merge_path_event(VESK_EVENT_PATH_CHANGED, user_path);
}

namespace {

// The layout the host reads for a skipped link.
struct LinkMergeSkipEventData {
  VeskCString path;
  uint8_t repository[16];
  uint8_t status;
};
// Fixes the offsets the host relies on: a 16-byte VeskCString, then 16 id bytes, so the status
// sits at 32. A platform with a smaller VeskCString fails to compile here.
static_assert(offsetof(LinkMergeSkipEventData, repository) == 16 && offsetof(LinkMergeSkipEventData, status) == 32);

}  // namespace

void send_link_merge_skip_event(std::string_view link_path, const base::Id16& linked, uint8_t status) {
  auto text = std::make_shared<std::string>(link_path);
  LinkMergeSkipEventData data{};
  data.path = VeskCString{text->c_str(), text->size()};
  std::memcpy(data.repository, linked.bytes.data(), sizeof data.repository);
  data.status = status;
  base::send_call_event_data(VESK_EVENT_LINK_MERGE_LAST, data, std::move(text));
}

void send_merge_staged_event(uint32_t type, const base::Id16& repository, const base::Address& staged) {
  // Both ids are copied into the struct, so no owner has to travel with this event.
  VeskMergeStagedEventData data{};
  std::memcpy(data.repository_id.bytes, repository.bytes.data(), sizeof data.repository_id.bytes);
  std::memcpy(data.staged_state.bytes, staged.bytes.data(), sizeof data.staged_state.bytes);
  base::send_call_event_data(type, data);
}

}  // namespace vesk::revision

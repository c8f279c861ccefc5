/*
 * Fills the link change record from typed ids and sends it together with the shared text its path
 * points into.
 */
#include "revision/link/link_event.h"

#include <cstring>
#include <utility>

#include "base/call_event.h"

namespace vesk::revision {

LinkEventData new_link_event_data(std::string_view path, const base::Id16& repository, const base::Id16& branch,
                                  const base::Address& revision, LinkAction action) {
  LinkEventData data;
  data.path_text = std::make_shared<const std::string>(path.empty() ? std::string_view("/") : path);
  // Points into the string held by the shared pointer, so moving LinkEventData leaves the address
  // valid.
  data.record.path = VeskCString{data.path_text->c_str(), data.path_text->size()};
  // The record field's size sets the number of bytes copied, here and below.
  std::memcpy(data.record.repository, repository.bytes.data(), sizeof data.record.repository);
  std::memcpy(data.record.branch, branch.bytes.data(), sizeof data.record.branch);
  std::memcpy(data.record.revision, revision.bytes.data(), sizeof data.record.revision);
  data.record.action = static_cast<uint32_t>(action);
  return data;
}

void send_link_event(LinkEventData data) {
  base::send_call_event_data(VESK_EVENT_LINK_CHANGE, data.record, std::move(data.path_text));
}

}  // namespace vesk::revision

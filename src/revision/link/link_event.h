// The link change event (type 118) that link add, update and remove send to the caller: the link
// path as an owned NUL-terminated text ("/" for the root), the linked repository, the branch and
// revision the link now names (zero when not reported) and what happened.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/types/typed_bytes.h"
#include "vesk/events.h"

namespace vesk::revision {

enum class LinkAction : uint32_t { Updated = VESK_LINK_CHANGE_UPDATED, Added = VESK_LINK_CHANGE_ADDED, Removed = VESK_LINK_CHANGE_REMOVED };

// The record and the text its `path` points into; the record is valid while `path_text` lives.
struct LinkEventData {
  std::shared_ptr<const std::string> path_text;
  VeskLinkChangeEventData record{};
};

LinkEventData new_link_event_data(std::string_view path, const base::Id16& repository, const base::Id16& branch,
                                  const base::Address& revision, LinkAction action);

// Sends the event through the running call's context.
void send_link_event(LinkEventData data);

}  // namespace vesk::revision

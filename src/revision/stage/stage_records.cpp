#include "revision/stage/stage_records.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "base/call_event.h"
#include "vesk/events.h"

namespace vesk::revision {

void LinkMap::add(LinkMapEntry entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

void LinkMap::mark_link_entries_changed(const base::Id16& repository_id) {
  std::lock_guard lock(mutex_);
  for (auto& entry : entries_) {
    if (entry.repository_id == repository_id) entry.changed = true;
  }
}

std::vector<LinkMapEntry> LinkMap::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void send_staged_path_event(std::string_view path, std::optional<std::string_view> source, StageAction action) {
  struct Texts {
    std::string path;
    std::optional<std::string> source;
  };
  auto texts = std::make_shared<Texts>(Texts{std::string(path), source ? std::optional<std::string>(*source) : std::nullopt});
  VeskStageNodeEventData data{};
  if (texts->source) data.source = VeskCString{texts->source->c_str(), texts->source->size()};
  data.path = VeskCString{texts->path.c_str(), texts->path.size()};
  data.action = static_cast<uint32_t>(action);
  base::send_call_event_data(VESK_EVENT_FILE_STAGE_NODE, data, std::move(texts));
}

void send_invalid_path_event(std::string_view input) {
  auto text = std::make_shared<std::string>(input);
  VeskPathEventData data{};
  data.path = VeskCString{text->c_str(), text->size()};
  base::send_call_event_data(VESK_EVENT_PATH_CHANGED, data, std::move(text));
}

}  // namespace vesk::revision

/*
 * Keeps the links that a staging run enters, sharded by linked repository, and packs path texts
 * into events together with the strings they point to. share_linked_state looks for a state
 * already in use, loads one only when there is none, and registers the link. Changes are then
 * flagged per linked repository, and flagged entries are handed out as copies.
 */
#include "revision/stage/stage_records.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "base/call_event.h"
#include "revision/state/state_load.h"
#include "vesk/events.h"

namespace vesk::revision {

bool LinkParentEntry::same_link(const LinkParentEntry& other) const {
  return link_path.text() == other.link_path.text() && link_path.lower() == other.link_path.lower() &&
         linked_id == other.linked_id && parent_id == other.parent_id && link_node == other.link_node;
}

// Unsigned wrap-around is harmless here, as only the remainder counts. An id whose last two bytes
// are 2 and 3, with zeros before, gives 2 * 31 + 3 = 65 and so shard 1.
size_t LinkParentMap::shard_of(const base::Id16& linked_id) {
  size_t hash = 0;
  for (uint8_t byte : linked_id.bytes) hash = hash * 31 + byte;
  return hash % kShards;
}

StateRef LinkParentMap::register_link_parent(LinkParentEntry entry) {
  Shard& shard = shards_[shard_of(entry.linked_id)];
  // The exclusive lock spans both scans and the insertion; otherwise two tasks could both find no
  // entry and register different states for one repository.
  std::unique_lock lock(shard.lock);
  for (const auto& [present, changed] : shard.entries) {
    if (present.same_link(entry)) return present.linked_state;
  }
  for (const auto& [present, changed] : shard.entries) {
    if (present.linked_id == entry.linked_id) {
      entry.linked_state = present.linked_state;
      break;
    }
  }
  StateRef state = entry.linked_state;
  shard.entries.emplace_back(std::move(entry), false);
  return state;
}

asio::awaitable<StateResult<StateRef>> share_linked_state(LinkParentMap& map, LinkParentEntry entry,
                                                          StateRepository& states, base::Address address) {
  if (std::optional<LinkParentEntry> present = map.find_link_parent(entry.linked_id)) {
    entry.linked_state = present->linked_state;
  } else {
    auto loading = deserialize_state(address, states);
    VESK_CO_TRY(loaded, co_await std::move(loading));
    entry.linked_state = std::move(loaded);
  }
  // Another task may have registered the repository while this one was loading. Registration then
  // returns that task's state and the one loaded here is dropped, so callers must use the result.
  co_return map.register_link_parent(std::move(entry));
}

void LinkParentMap::mark_link_parent_changed(const base::Id16& repository_id) {
  for (Shard& shard : shards_) {
    std::unique_lock lock(shard.lock);
    for (auto& [entry, changed] : shard.entries) {
      if (entry.linked_id == repository_id) changed = true;
    }
  }
}

// Shards are locked one after another, so a flag set meanwhile in a shard already passed is
// missed; the answer is final only once the walks have ended.
bool LinkParentMap::any_link_parent_changed() const {
  for (const Shard& shard : shards_) {
    std::shared_lock lock(shard.lock);
    for (const auto& [entry, changed] : shard.entries) {
      if (changed) return true;
    }
  }
  return false;
}

std::vector<LinkParentEntry> LinkParentMap::collect_changed_link_parents() const {
  std::vector<LinkParentEntry> collected;
  collected.reserve(4);
  for (const Shard& shard : shards_) {
    std::shared_lock lock(shard.lock);
    for (const auto& [entry, changed] : shard.entries) {
      if (changed) collected.push_back(entry);
    }
  }
  return collected;
}

// Returns a copy, because a reference into the vector could dangle once the lock is released and
// another task appends.
std::optional<LinkParentEntry> LinkParentMap::find_link_parent(const base::Id16& repository_id) const {
  const Shard& shard = shards_[shard_of(repository_id)];
  std::shared_lock lock(shard.lock);
  for (const auto& [entry, changed] : shard.entries) {
    if (entry.linked_id == repository_id) return entry;
  }
  return std::nullopt;
}

void send_staged_path_event(std::string_view path, std::optional<std::string_view> source, StageAction action) {
  struct Texts {
    std::string path;
    std::optional<std::string> source;
  };
  // The strings must be in their final place before pointers into them are taken, as moving a
  // short string can move its characters. Moving the shared pointer later leaves them where they
  // are.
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

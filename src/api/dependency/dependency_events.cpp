/*
 * Builds the C records of the file dependency events and passes them to send_record_event. A
 * record that carries text is sent together with a shared owner of that text, while records that
 * hold only counts need none. A request goes out as a begin event with totals and then its
 * entries; a listing nests a begin, the entries and an end for each path between its own begin and
 * end.
 */
#include "api/dependency/dependency_events.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/context/execution_context.h"
#include "api/frame/owned_text.h"
#include "vesk/events.h"

namespace vesk::api {
namespace {

// The `data` of an empty list: lists from the library never have a null `data`.
alignas(std::max_align_t) constexpr unsigned char kEmptyList[sizeof(std::max_align_t)] = {};

// Texts owned by one event, and the C list of some of them.
struct EventTexts {
  // Reserved by the callers for every text to be added, so that no growth moves a text whose C
  // string was already taken.
  std::vector<OwnedText> texts;
  // Backs the pointer that list_of returns. Use list_of once per object, because a second call
  // would append to the first list.
  std::vector<VeskCString> list;

  VeskCString add(std::string_view text) { return texts.emplace_back(text).c_string(); }
  VeskCStringArray list_of(const std::vector<std::string>& items) {
    list.reserve(items.size());
    for (const auto& item : items) list.push_back(add(item));
    const VeskCString* data = list.empty() ? reinterpret_cast<const VeskCString*>(kEmptyList) : list.data();
    return VeskCStringArray{data, list.size()};
  }
};

void send_request_entry(uint32_t type, const std::string& path, const Dependency& dependency) {
  auto owned = std::make_shared<EventTexts>();
  // Two for the path and the dependency name, plus one per tag: three tags reserve five.
  owned->texts.reserve(2 + dependency.tags.size());
  VeskFileDependencyEntryEventData data{};
  data.path = owned->add(path);
  data.dependency = owned->add(dependency.name);
  data.tags = owned->list_of(dependency.tags);
  // Moving the shared pointer leaves the texts where they are, so the pointers in `data` still
  // match.
  send_record_event(type, data, std::move(owned));
}

// With `entries` set this sends the path's begin event, without it the end event. A count of 0 is
// still set, so a path with no entries gets both.
void send_path_event(uint32_t type, const std::string& path, std::optional<uint64_t> entries) {
  auto owned = std::make_shared<OwnedText>(path);
  const VeskCString text = owned->c_string();
  if (entries) {
    send_record_event(type, VeskFileDependencyListPathBeginEventData{text, *entries}, std::move(owned));
  } else {
    send_record_event(type, VeskFileDependencyListPathEndEventData{text}, std::move(owned));
  }
}

void send_listing_entry(const revision::DependencyListEntry& entry) {
  auto owned = std::make_shared<EventTexts>();
  owned->texts.reserve(1 + entry.tags.size());
  VeskFileDependencyListEntryEventData data{};
  data.path = owned->add(entry.path);
  data.tags = owned->list_of(entry.tags);
  data.transitive = entry.transitive ? 1 : 0;
  send_record_event(VESK_EVENT_FILE_DEPENDENCY_LIST_ENTRY, data, std::move(owned));
}

}  // namespace

void send_dependency_request_events(uint32_t begin_type, uint32_t entry_type,
                                    const std::vector<PathDependencies>& requests) {
  // Paths with 2, 1 and 0 dependencies give a begin event with 3 paths and 3 pairs; the last path
  // gets no entry event.
  uint64_t pairs = 0;
  for (const auto& request : requests) pairs += request.dependencies.size();
  send_record_event(begin_type, VeskFileDependencyBeginEventData{requests.size(), pairs});
  for (const auto& request : requests) {
    for (const auto& dependency : request.dependencies) send_request_entry(entry_type, request.path, dependency);
  }
}

void send_dependency_end_event(uint32_t type, uint64_t count) {
  send_record_event(type, VeskFileDependencyAddEndEventData{count});
}

void send_dependency_listing_events(const std::vector<revision::DependencyPathListing>& listings) {
  send_record_event(VESK_EVENT_FILE_DEPENDENCY_LIST_BEGIN, VeskFileDependencyListBeginEventData{listings.size()});
  // Adds up the entries of each path, so one listed under two paths counts twice.
  uint64_t entries = 0;
  for (const auto& listing : listings) {
    send_path_event(VESK_EVENT_FILE_DEPENDENCY_LIST_PATH_BEGIN, listing.path, listing.entries.size());
    for (const auto& entry : listing.entries) send_listing_entry(entry);
    send_path_event(VESK_EVENT_FILE_DEPENDENCY_LIST_PATH_END, listing.path, std::nullopt);
    entries += listing.entries.size();
  }
  send_record_event(VESK_EVENT_FILE_DEPENDENCY_LIST_END, VeskFileDependencyListEndEventData{entries});
}

}  // namespace vesk::api

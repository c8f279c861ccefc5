/*
 * Runs the pair test and turns an exclusion into an event for the running call, sent before the
 * result returns.
 */
#include "revision/filter/filter_event.h"

#include <cstring>
#include <memory>
#include <string>

#include "base/call_event.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

void send_path_filtered(const RepoPath& path, bool by_view) {
  // The event carries only a pointer and a length, so the shared string travels with it as owner;
  // moving the `shared_ptr` leaves the bytes where they are.
  auto text = std::make_shared<const std::string>(path.text());
  VeskPathFilteredEventData data{};
  data.second_filter = by_view ? 1 : 0;
  data.path = VeskCString{text->c_str(), text->size()};
  base::send_call_event_data(VESK_EVENT_PATH_FILTERED, data, std::move(text));
}

}  // namespace

bool filter_pair_matches_reported(const FilterPair& pair, const RepoPath& path, bool is_directory, uint16_t mask) {
  const PairMatch match = filter_pair_match(pair, path, is_directory, mask);
  if (match == PairMatch::None) return false;
  send_path_filtered(path, match == PairMatch::View);
  return true;
}

}  // namespace vesk::revision

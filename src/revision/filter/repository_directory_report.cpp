/*
 * Checks a path for the repository's own directory and reports a hit with the event a filter match
 * uses, consulting no filter.
 */
#include "revision/filter/repository_directory_report.h"

#include <memory>
#include <string>

#include "base/call_event.h"
#include "revision/path/repository_directory.h"
#include "vesk/events.h"

namespace vesk::revision {

bool repository_directory_reported(const RepoPath& path) {
  if (!lies_in_repository_directory(path)) return false;
  // `data.path` points into this string, so its ownership is handed over with the event.
  auto text = std::make_shared<const std::string>(path.text());
  VeskPathFilteredEventData data{};
  data.second_filter = 0;
  data.path = VeskCString{text->c_str(), text->size()};
  base::send_call_event_data(VESK_EVENT_PATH_FILTERED, data, std::move(text));
  return true;
}

}  // namespace vesk::revision

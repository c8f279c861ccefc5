// The pair test that also tells the caller: a path that a selected filter excludes is reported to
// the running call as event 102 (whether the view filter matched, and the path's case-preserved
// text). Safe from any task of a call; outside a call the event is dropped.
#pragma once

#include <cstdint>

#include "revision/filter/filter.h"

namespace vesk::revision {

// As `filter_pair_matches`; on a match the event is sent before it returns true.
bool filter_pair_matches_reported(const FilterPair& pair, const RepoPath& path, bool is_directory, uint16_t mask);

}  // namespace vesk::revision

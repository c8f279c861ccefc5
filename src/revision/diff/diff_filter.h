// The filter test of the diffs and reports: whether the selected filters of a repository exclude a
// path, reporting the exclusion to the running call. A repository without filters excludes nothing.
#pragma once

#include <cstdint>

#include "revision/filter/filter_event.h"
#include "revision/node/node.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

inline bool excluded_by_filters(const RepositoryContext& repository, const RepoPath& path, bool is_directory,
                                uint16_t filter_selection) {
  const FilterPairRef& filters = repository.ignore_filter();
  return filters != nullptr && filter_pair_matches_reported(*filters, path, is_directory, filter_selection);
}

}  // namespace vesk::revision

// The file-dependency records' three flattened lists (paths, dependencies, tags) with their counts,
// turned into one dependency list per path. Pure function of the call's copies; thread-safe.
#pragma once

#include <string>
#include <vector>

#include "error_set/sets.h"
#include "error_set/traced.h"
#include "vesk/common.h"

namespace vesk::api {

struct Dependency {
  std::string name;
  std::vector<std::string> tags;
};

struct PathDependencies {
  std::string path;
  std::vector<Dependency> dependencies;
};

// The flattened lists as the file-dependency add and remove records hold them.
struct FlatDependencyLists {
  VeskStringViewArray paths;
  VeskStringViewArray dependencies;
  VeskStringViewArray tags;
  VeskU32Array dep_counts;
  VeskU32Array tag_counts;
};

// One entry per path, in path order. Without `dep_counts` every path gets every dependency;
// without `tag_counts` every dependency gets every tag; otherwise the counts hand out consecutive
// runs. Counts that do not fit the lists fail with `InvalidArguments`.
Result<std::vector<PathDependencies>, error_set::DependencyError> build_dependency_lists(
    const FlatDependencyLists& lists);

}  // namespace vesk::api

// A caller's list of working-tree paths turned into repository paths below the working-tree root,
// one per entry in order, or the error of the first entry that is refused. Pure; thread-safe.
#pragma once

#include <string_view>
#include <vector>

#include "revision/path/path_error.h"
#include "revision/path/repo_path.h"
#include "vesk/common.h"

namespace vesk::api {

revision::PathResult<std::vector<revision::RepoPath>> convert_string_array_to_records(
    std::string_view root, const VeskStringViewArray& paths);

}  // namespace vesk::api

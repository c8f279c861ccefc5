// The reset to the last merged revision: each given path goes back to the content it had when a
// merge from the source branch last brought it into the current branch, or to the branch point
// (the source branch's revision the current branch started from) when no such merge touched it.
// Every path gets its own target; the work runs through the reset pipeline. Writes no revision
// state or anchor. Events 98, 99, 100, 101 and 130.
#pragma once

#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/reset/reset_progress.h"

namespace vesk::revision {

struct LastMergedResetRequest {
  std::vector<std::string> paths;  // as the caller names them
  std::string branch;              // name or id of the source branch; not the current one
  bool purge = false;
};

asio::awaitable<FileResetResult<void>> reset_to_last_merged(RepositoryRef repository, LastMergedResetRequest request);

}  // namespace vesk::revision

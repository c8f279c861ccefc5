// Repository status: where the working copy's branch stands, optionally the size of the tree, and
// the changes of the staged state, of its layers and of the working tree, sent to the caller as
// events. Looking can change the staged state (the scan adds dirty marks, the dirty check clears
// stale ones); with the context's write token the changed state is stored as the new staged state.
#pragma once

#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/status/status_types.h"

namespace vesk::revision {

// In the order of the C record's flags.
struct RepositoryStatusOptions {
  bool staged = false;         // report staged changes
  bool scan = false;           // compare the working tree with the staged state
  bool check_dirty = false;    // verify dirty marks against the files; also asks for the summary
  bool reset = false;          // drop the staged state first
  bool sync_point = false;     // find the parent branch's revision last merged in
  bool revision_only = false;  // stop after the revision (and size) events
  bool count = false;          // count directories and files
};

// `paths` are relative to the working-tree root; none means the whole repository.
asio::awaitable<StatusResult<void>> repository_status(RepositoryRef context, std::optional<std::vector<RepoPath>> paths,
                                                      RepositoryStatusOptions options);

// The paths a status looks at: none (the whole repository) when no list was given, the list holds
// the root or nothing is left, else the sorted list without paths that lie below another.
std::vector<StatusPath> normalize_status_paths(std::optional<std::vector<RepoPath>> paths);

}  // namespace vesk::revision

// File information: for each given path, what a revision holds there (kind, mode, size, content
// address and the file's metadata entries) and how the working-tree copy compares with it, with the
// local and filtered sizes on request. One task per path; events of different paths may interleave.
// Reads only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/file/file_diff_event.h"
#include "revision/file/file_history.h"
#include "revision/history/revision_spec.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

struct FileInfoRequest {
  std::vector<std::string> paths;  // as the caller gave them, against the working-tree root
  std::optional<std::string> revision;  // none: the current revision
  bool local = false;
  bool filtered = false;
  RevisionLookup lookup;
};

// Converts the paths, opens the revision's state and runs one `compute_file_info` task per path;
// the first error in the order the tasks finish is the result.
asio::awaitable<FileInfoResult> file_info(RepositoryRef repository, FileInfoRequest request,
                                          FileMetadataSender send_metadata);

// One path: a path neither in the state nor in the working tree sends nothing and succeeds; a state
// that cannot be read fails the path.
asio::awaitable<FileInfoResult> compute_file_info(RepositoryRef repository, StateRef state, RepoPath path, bool local,
                                                  bool filtered, FileMetadataSender send_metadata);

}  // namespace vesk::revision

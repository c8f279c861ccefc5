// The file reset: given working-tree paths go back to a revision (the current one when the text is
// empty). Staged link nodes under the paths would be unstaged first; the paths are reset one by one
// while the file tasks run beside them; the staged state is written (or its anchor cleared when no
// staged or dirty mark is left) once at the end. Events 98, 99, 100, 101 and 130.
#pragma once

#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/history/revision_spec.h"
#include "revision/reset/reset_progress.h"

namespace vesk::revision {

struct FileResetRequest {
  std::vector<std::string> paths;  // as the caller names them
  std::string revision;            // empty: the current revision
  bool purge = false;
  bool no_descend = false;
  RevisionLookup lookup;
};

// The context must hold the write token.
asio::awaitable<FileResetResult<void>> reset_paths(RepositoryRef repository, FileResetRequest request);

// The paths of the staged link nodes of the current and staged states that `paths` select (a given
// path selects the links at or below it; the root selects all), as absolute texts.
asio::awaitable<FileResetResult<std::vector<std::string>>> select_staged_link_nodes(
    RepositoryRef repository, const std::vector<std::string>& paths);

}  // namespace vesk::revision

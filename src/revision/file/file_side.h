// One side of a file diff: the file's content read from a revision state (through a link into the
// linked repository's state and store when the path leads there) or from the working tree, turned
// into text. Reads only; safe from any task.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

// Where a side is read from: a state, or the working tree when `state` is null.
struct DiffSide {
  RepositoryRef repository;
  StateRef state;
  RepoPath path;
};

// The side's text; none when the content is binary (never for a missing side: that is an error).
asio::awaitable<Result<std::optional<std::string>, error_set::FileInfoError>> diff_one_file(DiffSide side);

}  // namespace vesk::revision

// Reporting one changed file as one file diff event: a file modified, added or deleted between an
// older side (a state) and a newer side (a state, or the working tree when null), or a file moved
// from one path to another. Side reads are sequential, older side first; safe from any task.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/file/file_diff_event.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

// Sends at most one event: none when the two texts do not differ.
asio::awaitable<FileInfoResult> diff_file_pair(DiffFileKind kind, RepoPath path, StateRef older, StateRef newer,
                                               RepositoryRef repository, DiffTextOptions options);

// Sends exactly one event on success: the move header, then the content's difference if any.
asio::awaitable<FileInfoResult> diff_moved_file(RepoPath older_path, RepoPath newer_path, StateRef older,
                                                StateRef newer, RepositoryRef repository, DiffTextOptions options);

}  // namespace vesk::revision

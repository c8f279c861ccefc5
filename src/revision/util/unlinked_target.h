// The places of the working tree that are written to, removed, renamed or given a mode. Reading
// follows symbolic links; writing never does: every directory between the root and the entry
// written must be a real directory, so that a link put where the tree holds a directory can never
// carry a write, a removal or a mode change outside the tree. Blocking; safe from any thread.
#pragma once

#include <filesystem>

#include "revision/path/repo_path.h"
#include "revision/util/io_error.h"

namespace vesk::revision {

// Success when every component of `path` but the last, taken from `root` downwards, is a real
// directory or missing (a write makes it). A symbolic link, or any other entry, in such a place is
// an obstacle: "Not a directory" with a message naming it.
IoResult<void> refuse_linked_parents(const std::filesystem::path& root, const RepoPath& path);

// The same for every component of `path`, the last one included: the path of a directory that is
// made, or written below.
IoResult<void> refuse_linked_directory(const std::filesystem::path& root, const RepoPath& path);

// `root` joined with `path`, once `refuse_linked_parents` passes.
IoResult<std::filesystem::path> unlinked_target(const std::filesystem::path& root, const RepoPath& path);

}  // namespace vesk::revision

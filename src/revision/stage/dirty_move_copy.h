// The dirty move and dirty copy operations: the user moved or copied a path in the working tree, and
// the staged state's node tree records it without reading content. A move relinks and renames the
// source node and marks it (and what lies below it) as a dirty move, a dirty addition staying one; a
// copy adds an empty file node marked as a dirty copy. The staged state is then stored and anchored.
// The caller holds the repository's write token.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "revision/stage/mark_paths_dirty.h"

namespace vesk::revision {

asio::awaitable<DirtyResult<void>> dirty_move(RepositoryRef repository, std::string from_path, std::string to_path);
asio::awaitable<DirtyResult<void>> dirty_copy(RepositoryRef repository, std::string from_path, std::string to_path);

}  // namespace vesk::revision

// What took the place of a node that a dirty mark records as deleted, for a status from the marks:
// a regular file at the path of a deleted directory or above a marked path, or a directory, with
// what the filters let through below it, at the path of a deleted file; the same at the path of a
// marked staged entry that the working tree holds as the other kind. The scan that marked the
// nodes reported these as added without making nodes for them. Reads the working tree only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/change/node_change.h"
#include "revision/repository/repository_context.h"
#include "revision/status/staged_entry_match.h"
#include "revision/status/status_types.h"

namespace vesk::revision {

// One entry of the working tree to report as added, with its length on disk (0 for a directory).
struct ReplacingEntry {
  NodeChange change;
  uint64_t size = 0;
};

// The entries standing where `changes` (a status's staged-phase changes) delete a node of another
// kind that only a dirty mark deletes, where a staged change marked dirty has a node of the other
// kind than `on_disk` (what `staged_entries_on_disk` read for `changes`) finds at its path, and the
// files standing in place of a directory above a change marked dirty; none for a repository
// without a working tree. A path that is gone reads as nothing there; any other failure of a read
// fails the call.
asio::awaitable<StatusResult<std::vector<ReplacingEntry>>> entries_replacing_deleted_nodes(
    const RepositoryContext& context, const std::vector<NodeChange>& changes,
    const std::optional<StagedEntries>& on_disk);

}  // namespace vesk::revision

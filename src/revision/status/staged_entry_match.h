// Whether the working tree still holds what a staged change records: the dirty byte a status reports
// for a staged path. A staged state holds no content of its own (a commit reads the files), so a
// staged file is held while a regular file of the staged size and executable bit lies at its path,
// a staged directory while a directory does, and a staged deletion always (a file put back there is
// an addition of its own). Reads the working tree only; changes nothing.
#pragma once

#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/change/node_change.h"
#include "revision/node/node.h"
#include "revision/repository/repository_context.h"
#include "revision/status/status_types.h"
#include "revision/util/fs.h"

namespace vesk::revision {

// What lies at the path of each of `changes` that is staged and not a deletion (none for the
// others), read in one blocking job; an entry that is not there reads as absent, any other failure
// of a read fails the call. None at all for a repository without a working tree.
using StagedEntries = std::vector<std::optional<LocalFileInfo>>;
asio::awaitable<StatusResult<std::optional<StagedEntries>>> staged_entries_on_disk(
    const RepositoryContext& context, const std::vector<NodeChange>& changes);

// Whether the working tree differs from the staged change `change`, whose node in the staged state
// is `staged`, given what lies at its path (`on_disk`, as `staged_entries_on_disk` read it). A link
// is answered by its dirty mark.
bool differs_from_staged(const NodeChange& change, const Node& staged, const std::optional<LocalFileInfo>& on_disk);

}  // namespace vesk::revision

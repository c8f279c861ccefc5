// The contents of a directory staged for deletion: every node below it is journalled, listed as
// discarded and counted, children before their directory; slots are freed later by the fragmenting
// phase, and the directory node itself is left to the patched deletions. One task per deleted
// directory; the levels below fan out one task per child.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/commit/commit_errors.h"
#include "revision/commit/commit_records.h"

namespace vesk::revision {

asio::awaitable<CommitResult<void>> discard_deleted_directory(StateRef state, StateRepositoryRef states,
                                                              CommitRecords records, NodeId directory);

}  // namespace vesk::revision

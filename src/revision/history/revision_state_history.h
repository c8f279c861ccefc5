// Which revisions lie behind a given one: the chain of parent links read from the stored state
// headers, newest first, completed once from the server's revision listing when the local chain
// breaks; and the caching of a listing's state headers in the local store, so that later reads of
// those revisions stay local. Neither fails: trouble shows as a shorter (or empty) list. Safe from
// any task; the remote connection is the repository's shared one.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "base/types/typed_bytes.h"
#include "revision/repository/remote_connection.h"
#include "revision/repository/repository_context.h"
#include "storage/concurrency/async.h"

namespace vesk::revision {

// The most revisions one local walk reads.
inline constexpr size_t kHistoryBatch = 100;

// `signature` and its ancestors, newest first: at most `kHistoryBatch` read locally; when a header
// is missing locally before the first revision is reached, the server's listing from that revision
// (its items in the order sent) follows the local part. Empty for the all-zero signature, and when
// the server had to be asked and could not answer (the local part is then dropped too). Afterwards
// every listed revision whose header passed `store_revision_states` is readable locally, with its
// metadata blob cached.
storage::Task<std::vector<base::Address>> query_revision_state_history(RepositoryRef repository,
                                                                       base::Address signature);

// Writes the state header of each item into the local content store, skipping an item whose header
// is not exactly one stored header long or does not hash to its signature. Failed writes are
// dropped.
storage::Task<void> store_revision_states(RepositoryRef repository, std::span<const RevisionItem> items);

}  // namespace vesk::revision

// Obliterating entries of the local content store: an entry becomes a tombstone, and its payload is
// overwritten with zeros when no live entry of the same content is left. Zeroing waits until the
// tombstones are on disk, so no crash leaves a live entry pointing at zeros. The operation is a member
// of the store; the helpers here are pure functions over a bucket the caller holds locked.
#pragma once

#include <cstddef>

#include "storage/local/immutable_bucket.h"

namespace vesk::storage {

// List levels an obliteration follows, the first list included: as many as the read path accepts,
// so that a list that names itself cannot recurse without end.
inline constexpr int kMaxObliteratedListLevels = 10;

// True when a record beside sorted position `position` has the same content address and is not a
// tombstone: it still refers to the payload.
bool payload_shared_by_neighbour(const ImmutableBucket& bucket, size_t position);

// The name of a match as the store's log lines show it.
const char* match_name(QueryMatch match);

}  // namespace vesk::storage

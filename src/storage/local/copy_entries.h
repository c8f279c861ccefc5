// Copying index entries of the local content store: a further entry, under another partition and id,
// for content the store already holds, sharing its payload rather than copying it. `copied_entry` is
// a pure function; the operation is a member of the store and runs under the one bucket write lock
// that source and target share (they have the same content address).
#pragma once

#include <cstdint>
#include <optional>

#include "storage/local/immutable_entry.h"

namespace vesk::storage {

// The data the target entry gets from `source`: the payload's flags, sizes and location follow the
// source, the target keeps its own state bits (0x40000 added when `remote_held`), and `last_access`
// becomes `now`. `target` is the entry's present data, none for a new entry. None when the copy would
// change nothing of an existing target.
std::optional<ImmutableData> copied_entry(const ImmutableData& source, const std::optional<ImmutableData>& target,
                                          bool remote_held, uint64_t now);

}  // namespace vesk::storage

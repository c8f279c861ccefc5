// Reading a run of leaves from the local store at once: one load of their stored forms, then one
// compute job that decodes each and checks it against its address. A leaf the store cannot give whole
// and sound is left out, for the caller to read on its own with healing. Safe from any number of tasks.
#pragma once

#include <optional>
#include <vector>

#include "storage/defragment/defragment_source.h"
#include "storage/defragment/leaf_emission.h"

namespace vesk::storage {

// One entry per chunk, in order: the leaf's content when the local store held it as a leaf of the
// announced size that decoded (and, when the read verifies, matched its address); nothing for a leaf
// it lacks, holds damaged or holds in another form, for a leaf still being written, and for every leaf
// of a read that does not take decoded content from the local store.
Task<std::vector<std::optional<SharedBytes>>> read_local_run(const DefragmentSource& source,
                                                             const std::vector<LeafChunk>& chunks);

}  // namespace vesk::storage

// The task of the fragment collection that reads one changed file-metadata block: which metadata
// blobs it newly names, and which stored objects those blobs refer to. Changes no state.
#pragma once

#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

// The metadata blobs that file-metadata block `block` of `target` (stored at `target_block`) names
// and its base block (at `base_block`, none: an empty block) does not, together with the addresses
// the blobs hold; sorted, without duplicates, not yet expanded into fragments. Only live slots of
// the node block count.
asio::awaitable<StateResult<std::vector<base::AddressWithId>>> file_metadata_blob_addresses(
    StateRef target, StateRepositoryRef repository, uint64_t block, base::Address target_block,
    std::optional<base::Address> base_block);

}  // namespace vesk::revision

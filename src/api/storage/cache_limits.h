// The eviction limits of a storage handle's content store, from the two cache targets of the open
// call (0: not given). Pure.
#pragma once

#include <cstdint>

#include "storage/store_config.h"

namespace vesk::api {

// The evictor keeps at least this many records whatever fragment cap it is given.
inline constexpr uint64_t kEvictorFragmentFloor = 1048576;
inline constexpr uint64_t kDefaultCacheBytes = 1073741824;

// No limits when both targets are 0; otherwise the byte cap (`max_size`, 1 GiB when not given) and
// the fragment cap (`max_capacity`, the floor when not given). The delays stay unset.
storage::StoreConfig compute_cache_limits(uint64_t cache_target_bytes, uint64_t cache_target_fragments);

}  // namespace vesk::api

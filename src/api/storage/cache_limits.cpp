/*
 * Giving either target sets both caps, the other one from its default: (0, 500) yields 1073741824
 * bytes and 500 fragments.
 */
#include "api/storage/cache_limits.h"

namespace vesk::api {

storage::StoreConfig compute_cache_limits(uint64_t cache_target_bytes, uint64_t cache_target_fragments) {
  storage::StoreConfig limits;
  if (cache_target_bytes == 0 && cache_target_fragments == 0) return limits;
  limits.max_size = cache_target_bytes != 0 ? cache_target_bytes : kDefaultCacheBytes;
  limits.max_capacity = cache_target_fragments != 0 ? cache_target_fragments : kEvictorFragmentFloor;
  return limits;
}

}  // namespace vesk::api

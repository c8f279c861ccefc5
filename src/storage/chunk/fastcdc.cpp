#include "storage/chunk/fastcdc.h"

#include "storage/chunk/gear_table.h"

namespace vesk::storage {
namespace {

constexpr uint64_t kMaskSmallShifted = FastCdc::kMaskSmall << 1;
constexpr uint64_t kMaskLargeShifted = FastCdc::kMaskLarge << 1;

// Advances two bytes per step from `index` (in steps) while `index` < `end_step`. Returns true with
// `cut` set when a boundary was found.
inline bool scan(const uint8_t* bytes, uint64_t& index, uint64_t end_step, uint64_t mask,
                 uint64_t mask_shifted, uint64_t& hash, uint64_t& cut) {
  for (; index < end_step; ++index) {
    const uint64_t at = index * 2;
    const uint64_t first = kGearShifted[bytes[at]];
    // Both bytes' gear values are summed off the hash's dependency chain, which then takes one
    // shift and one add per step.
    const uint64_t both = first + kGear[bytes[at + 1]];
    const uint64_t shifted = hash << 2;
    if (((shifted + first) & mask_shifted) == 0) {
      hash = shifted + first;
      cut = at;
      return true;
    }
    hash = shifted + both;
    if ((hash & mask) == 0) {
      cut = at + 1;
      return true;
    }
  }
  return false;
}

}  // namespace

ChunkCut FastCdc::cut(std::span<const uint8_t> source) const {
  uint64_t remaining = source.size();
  if (remaining <= kMinSize) return {0, remaining};
  uint64_t center = kAverageSize;
  if (remaining > kMaxSize) {
    remaining = kMaxSize;
  } else if (remaining < center) {
    center = remaining;
  }
  uint64_t index = kMinSize / 2;
  uint64_t hash = 0;
  uint64_t cut = 0;
  if (scan(source.data(), index, center / 2, kMaskSmall, kMaskSmallShifted, hash, cut)) return {hash, cut};
  if (scan(source.data(), index, remaining / 2, kMaskLarge, kMaskLargeShifted, hash, cut)) return {hash, cut};
  return {hash, remaining};
}

}  // namespace vesk::storage

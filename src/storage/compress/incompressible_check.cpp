#include "storage/compress/incompressible_check.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>

#include "storage/compress/zstd_context_pool.h"

namespace vesk::storage {
namespace {

// zstd's levels below 4 find what they can as fast as the look itself would: it would only add.
constexpr int kLookedAtFromLevel = 4;
constexpr size_t kLookedAtFromBytes = size_t{16} << 10;
// The sample: this many windows of this many bytes, spread evenly over the leaf.
constexpr size_t kSampleWindows = 8;
constexpr size_t kWindowBytes = 64;
constexpr uint64_t kSampledBytes = kSampleWindows * kWindowBytes;
constexpr int kFastPassShortestMatch = 4;
constexpr int kFastPassHashLog = 17;

// Whether the sampled bytes look random: the chance that two bytes drawn from the sample are equal
// is at most 2^-7. Random bytes give 2^-8 and a little, text about 2^-4. Anything less random goes
// to the level's own pass at once: for it the fast pass would only add its cost.
bool looks_random(std::span<const uint8_t> source) {
  std::array<uint32_t, 256> counts{};
  const size_t spacing = source.size() / kSampleWindows;
  for (size_t window = 0; window < kSampleWindows; ++window) {
    for (const uint8_t byte : source.subspan(window * spacing, kWindowBytes)) ++counts[byte];
  }
  uint64_t equal_pairs = 0;
  for (const uint64_t count : counts) equal_pairs += count * count;
  return equal_pairs <= kSampledBytes * kSampledBytes / 128;
}

// zstd's fastest level, but finding matches as short as the slower levels do and with a table large
// enough for a whole leaf: at its own settings it misses the repeats of short records (numbers drawn
// from a set, say) that the slower levels bring to half the size.
bool set_fast_pass(ZSTD_CCtx* context) {
  return !ZSTD_isError(ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters)) &&
         !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 1)) &&
         !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_minMatch, kFastPassShortestMatch)) &&
         !ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_hashLog, kFastPassHashLog));
}

}  // namespace

bool shows_incompressible(int level, std::span<const uint8_t> source, std::span<uint8_t> scratch) {
  if (level < kLookedAtFromLevel || source.size() < kLookedAtFromBytes) return false;
  if (!looks_random(source)) return false;
  CompressionContext context = take_fast_pass_context();
  if (!context || !set_fast_pass(context.get())) return false;
  // Room for one byte less than the leaf: a pass that saves nothing at all stops for want of room.
  const size_t room = std::min(scratch.size(), source.size() - 1);
  const size_t fast = ZSTD_compress2(context.get(), scratch.data(), room, source.data(), source.size());
  return ZSTD_isError(fast) && ZSTD_getErrorCode(fast) == ZSTD_error_dstSize_tooSmall;
}

}  // namespace vesk::storage

#include "revision/util/one_block_hashes.h"

#include <blake3.h>
// The library's own compression and constants, on which its hasher is built.
extern "C" {
#include <blake3_impl.h>
}

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// The lanes' functions carry their instruction sets as attributes of their own, so that the unit is
// built for any x86-64 processor and runs them only where `one_block_lanes_offered` finds the set.

namespace vesk::revision {
namespace {

// One block as the chunk's start, end and root is the whole of BLAKE3 for a message of one block.
constexpr uint32_t kOneBlockFlags = CHUNK_START | CHUNK_END | ROOT;
constexpr int kOneBlockInWords = 16;
constexpr int kOneBlockOutWords = 8;

// The lanes write the addresses' words straight into a row of them.
static_assert(sizeof(base::Address) == 4 * kOneBlockOutWords && alignof(base::Address) == 1);

void hash_one_blocks_in_turn(const OneBlock* blocks, const uint8_t* sizes, size_t count, base::Address* out) {
  for (size_t i = 0; i < count; ++i) out[i] = hash_one_block(blocks[i], sizes[i]);
}

// The lanes of one way: `hash` takes 1 to `lanes` messages at a time. A batch, or what is left of it,
// of fewer than `fewest` messages is hashed one after another instead: lanes left empty cost as much
// as full ones, and one pass of either way's lanes costs about what 3.5 messages one at a time do.
struct OneBlockWay {
  size_t lanes;
  size_t fewest;
  void (*hash)(const OneBlock* blocks, const uint8_t* sizes, size_t count, base::Address* out);
};

#if defined(__x86_64__)

// The state words each of a round's eight mixes takes: the four columns, then the four diagonals.
constexpr std::array<std::array<int, 4>, 8> kMixedWords = {{
    {0, 4, 8, 12}, {1, 5, 9, 13}, {2, 6, 10, 14}, {3, 7, 11, 15},
    {0, 5, 10, 15}, {1, 6, 11, 12}, {2, 7, 8, 13}, {3, 4, 9, 14},
}};

// Writes the addresses of the first `count` lanes, word i of every lane standing in row i.
template <size_t kLanes>
void write_lane_addresses(const uint32_t (&words)[kOneBlockOutWords][kLanes], size_t count, base::Address* out) {
  for (size_t l = 0; l < count; ++l) {
    for (int i = 0; i < kOneBlockOutWords; ++i) std::memcpy(out[l].bytes.data() + 4 * i, &words[i][l], 4);
  }
}

// 16 lanes of AVX-512: word w of every message in one register, loaded by a gather masked to the
// lanes in use; the words of the addresses are written out one by one, which costs less than a
// scatter. The intrinsics are the forms with a mask of every lane: those without one leave an unset
// register to the compiler, of which g++ 12 warns once they are inlined.
template <int kBits>
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512i lanes16_ror(__m512i x) {
  return _mm512_maskz_ror_epi32(static_cast<__mmask16>(0xFFFF), x, kBits);
}

[[gnu::target("avx512f"), gnu::always_inline]] inline void lanes16_mix(__m512i* v, int a, int b, int c, int d,
                                                                     __m512i x, __m512i y) {
  v[a] = _mm512_add_epi32(_mm512_add_epi32(v[a], v[b]), x);
  v[d] = lanes16_ror<16>(_mm512_xor_si512(v[d], v[a]));
  v[c] = _mm512_add_epi32(v[c], v[d]);
  v[b] = lanes16_ror<12>(_mm512_xor_si512(v[b], v[c]));
  v[a] = _mm512_add_epi32(_mm512_add_epi32(v[a], v[b]), y);
  v[d] = lanes16_ror<8>(_mm512_xor_si512(v[d], v[a]));
  v[c] = _mm512_add_epi32(v[c], v[d]);
  v[b] = lanes16_ror<7>(_mm512_xor_si512(v[b], v[c]));
}

[[gnu::target("avx512f"), gnu::always_inline]] inline void lanes16_round(__m512i* v, const __m512i* m, int round) {
  const uint8_t* s = MSG_SCHEDULE[round];
#pragma GCC unroll 8
  for (int g = 0; g < 8; ++g) {
    const auto& [a, b, c, d] = kMixedWords[g];
    lanes16_mix(v, a, b, c, d, m[s[2 * g]], m[s[2 * g + 1]]);
  }
}

[[gnu::target("avx512f")]] void lanes16_hash(const OneBlock* blocks, const uint8_t* sizes, size_t count,
                                             base::Address* out) {
  const auto live = static_cast<__mmask16>((1u << count) - 1);
  const __m512i first_word =
      _mm512_setr_epi32(0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240);
  __m512i m[kOneBlockInWords];
  for (int w = 0; w < kOneBlockInWords; ++w) {
    const __m512i at = _mm512_add_epi32(first_word, _mm512_set1_epi32(w));
    m[w] = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), live, at, blocks, 4);
  }
  alignas(16) uint8_t size_bytes[16] = {};
  std::memcpy(size_bytes, sizes, count);
  __m512i v[16];
  for (int i = 0; i < 8; ++i) v[i] = _mm512_set1_epi32(static_cast<int>(IV[i]));
  for (int i = 0; i < 4; ++i) v[8 + i] = _mm512_set1_epi32(static_cast<int>(IV[i]));
  v[12] = _mm512_setzero_si512();
  v[13] = _mm512_setzero_si512();
  const __m128i size_lanes = _mm_load_si128(reinterpret_cast<const __m128i*>(size_bytes));
  v[14] = _mm512_maskz_cvtepu8_epi32(static_cast<__mmask16>(0xFFFF), size_lanes);
  v[15] = _mm512_set1_epi32(static_cast<int>(kOneBlockFlags));
  for (int round = 0; round < 7; ++round) lanes16_round(v, m, round);
  alignas(64) uint32_t out_words[kOneBlockOutWords][16];
  for (int i = 0; i < kOneBlockOutWords; ++i) {
    _mm512_store_si512(out_words[i], _mm512_xor_si512(v[i], v[i + 8]));
  }
  write_lane_addresses(out_words, count, out);
}

// 8 lanes of AVX2: the same.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i lanes8_ror16(__m256i x) {
  const __m256i bytes = _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2,  //
                                        13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2);
  return _mm256_shuffle_epi8(x, bytes);
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i lanes8_ror8(__m256i x) {
  const __m256i bytes = _mm256_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1,  //
                                        12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1);
  return _mm256_shuffle_epi8(x, bytes);
}

[[gnu::target("avx2"), gnu::always_inline]] inline void lanes8_mix(__m256i* v, int a, int b, int c, int d, __m256i x,
                                                                 __m256i y) {
  v[a] = _mm256_add_epi32(_mm256_add_epi32(v[a], v[b]), x);
  v[d] = lanes8_ror16(_mm256_xor_si256(v[d], v[a]));
  v[c] = _mm256_add_epi32(v[c], v[d]);
  const __m256i b12 = _mm256_xor_si256(v[b], v[c]);
  v[b] = _mm256_or_si256(_mm256_srli_epi32(b12, 12), _mm256_slli_epi32(b12, 20));
  v[a] = _mm256_add_epi32(_mm256_add_epi32(v[a], v[b]), y);
  v[d] = lanes8_ror8(_mm256_xor_si256(v[d], v[a]));
  v[c] = _mm256_add_epi32(v[c], v[d]);
  const __m256i b7 = _mm256_xor_si256(v[b], v[c]);
  v[b] = _mm256_or_si256(_mm256_srli_epi32(b7, 7), _mm256_slli_epi32(b7, 25));
}

[[gnu::target("avx2"), gnu::always_inline]] inline void lanes8_round(__m256i* v, const __m256i* m, int round) {
  const uint8_t* s = MSG_SCHEDULE[round];
#pragma GCC unroll 8
  for (int g = 0; g < 8; ++g) {
    const auto& [a, b, c, d] = kMixedWords[g];
    lanes8_mix(v, a, b, c, d, m[s[2 * g]], m[s[2 * g + 1]]);
  }
}

[[gnu::target("avx2")]] void lanes8_hash(const OneBlock* blocks, const uint8_t* sizes, size_t count,
                                         base::Address* out) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)), lane);
  const __m256i first_word = _mm256_slli_epi32(lane, 4);
  const auto* words = reinterpret_cast<const int*>(blocks);
  __m256i m[kOneBlockInWords];
  for (int w = 0; w < kOneBlockInWords; ++w) {
    const __m256i at = _mm256_add_epi32(first_word, _mm256_set1_epi32(w));
    m[w] = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), words, at, live, 4);
  }
  alignas(16) uint8_t size_bytes[16] = {};
  std::memcpy(size_bytes, sizes, count);
  __m256i v[16];
  for (int i = 0; i < 8; ++i) v[i] = _mm256_set1_epi32(static_cast<int>(IV[i]));
  for (int i = 0; i < 4; ++i) v[8 + i] = _mm256_set1_epi32(static_cast<int>(IV[i]));
  v[12] = _mm256_setzero_si256();
  v[13] = _mm256_setzero_si256();
  v[14] = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(size_bytes)));
  v[15] = _mm256_set1_epi32(static_cast<int>(kOneBlockFlags));
  for (int round = 0; round < 7; ++round) lanes8_round(v, m, round);
  alignas(32) uint32_t out_words[kOneBlockOutWords][8];
  for (int i = 0; i < kOneBlockOutWords; ++i) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(out_words[i]), _mm256_xor_si256(v[i], v[i + 8]));
  }
  write_lane_addresses(out_words, count, out);
}

#endif  // __x86_64__

constexpr OneBlockWay kOneBlockInTurn{1, 1, hash_one_blocks_in_turn};
#if defined(__x86_64__)
constexpr OneBlockWay kOneBlockLanes8{8, 4, lanes8_hash};
constexpr OneBlockWay kOneBlockLanes16{16, 4, lanes16_hash};
#endif

bool one_block_way_offered(OneBlockLanes lanes) {
#if defined(__x86_64__)
  switch (lanes) {
    case OneBlockLanes::One:
      return true;
    case OneBlockLanes::Avx2:
      return __builtin_cpu_supports("avx2");
    case OneBlockLanes::Avx512:
      return __builtin_cpu_supports("avx512f");
  }
  return false;
#else
  return lanes == OneBlockLanes::One;
#endif
}

const OneBlockWay& one_block_way_of(OneBlockLanes lanes) {
  if (!one_block_way_offered(lanes)) return kOneBlockInTurn;
#if defined(__x86_64__)
  if (lanes == OneBlockLanes::Avx512) return kOneBlockLanes16;
  if (lanes == OneBlockLanes::Avx2) return kOneBlockLanes8;
#endif
  return kOneBlockInTurn;
}

const OneBlockWay& widest_one_block_way() {
  static const OneBlockWay& widest = []() -> const OneBlockWay& {
    for (OneBlockLanes lanes : {OneBlockLanes::Avx512, OneBlockLanes::Avx2}) {
      if (one_block_way_offered(lanes)) return one_block_way_of(lanes);
    }
    return kOneBlockInTurn;
  }();
  return widest;
}

void hash_one_blocks_by_way(const OneBlockWay& way, size_t fewest, std::span<const OneBlock> blocks,
                            std::span<const uint8_t> sizes, std::span<base::Address> out) {
  const size_t total = std::min({blocks.size(), sizes.size(), out.size()});
  size_t at = 0;
  while (at < total && total - at >= fewest) {
    const size_t count = std::min(way.lanes, total - at);
    way.hash(blocks.data() + at, sizes.data() + at, count, out.data() + at);
    at += count;
  }
  hash_one_blocks_in_turn(blocks.data() + at, sizes.data() + at, total - at, out.data() + at);
}

}  // namespace

base::Address hash_one_block(const OneBlock& block, size_t size) {
  uint32_t chaining[8];
  std::memcpy(chaining, IV, sizeof IV);
  blake3_compress_in_place_portable(chaining, block.data(), static_cast<uint8_t>(size), 0, kOneBlockFlags);
  base::Address out{};
  store_cv_words(out.bytes.data(), chaining);
  return out;
}

void hash_one_block_messages(std::span<const OneBlock> blocks, std::span<const uint8_t> sizes,
                             std::span<base::Address> out) {
  const OneBlockWay& way = widest_one_block_way();
  hash_one_blocks_by_way(way, way.fewest, blocks, sizes, out);
}

void hash_one_block_messages_by(OneBlockLanes lanes, std::span<const OneBlock> blocks,
                                std::span<const uint8_t> sizes, std::span<base::Address> out) {
  hash_one_blocks_by_way(one_block_way_of(lanes), 1, blocks, sizes, out);
}

std::vector<OneBlockLanes> one_block_lanes_offered() {
  std::vector<OneBlockLanes> offered;
  for (OneBlockLanes lanes : {OneBlockLanes::One, OneBlockLanes::Avx2, OneBlockLanes::Avx512}) {
    if (one_block_way_offered(lanes)) offered.push_back(lanes);
  }
  return offered;
}

}  // namespace vesk::revision

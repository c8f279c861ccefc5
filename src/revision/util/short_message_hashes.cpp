#include "revision/util/short_message_hashes.h"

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
// built for any x86-64 processor and runs them only where `short_hash_lanes_offered` finds the set.

namespace vesk::revision {
namespace {

// A message of at most two blocks is one chunk: its first block is the chunk's start, its last the
// chunk's end and the root, and each block's compression chains the one before it.
constexpr uint32_t kFirstBlockFlags = CHUNK_START;
constexpr uint32_t kLastBlockFlags = CHUNK_END | ROOT;
constexpr uint32_t kOnlyBlockFlags = kFirstBlockFlags | kLastBlockFlags;
constexpr int kBlockInWords = 16;
constexpr int kMessageInWords = 2 * kBlockInWords;
constexpr int kOutWords = 8;

// The lanes write the addresses' words straight into a row of them.
static_assert(sizeof(base::Address) == 4 * kOutWords && alignof(base::Address) == 1);
static_assert(sizeof(ShortMessage) == 4 * kMessageInWords && BLAKE3_BLOCK_LEN == kBlake3BlockSize);

void hash_short_messages_in_turn(const ShortMessage* messages, const uint8_t* sizes, size_t count,
                                 base::Address* out) {
  for (size_t i = 0; i < count; ++i) out[i] = hash_short_message(messages[i], sizes[i]);
}

// The lanes of one way: `hash` takes 1 to `lanes` messages at a time. A batch, or what is left of it,
// of fewer than `fewest` messages is hashed one after another instead: lanes left empty cost as much
// as full ones, and one pass of either way's lanes costs about what 3.5 messages one at a time do.
struct ShortHashWay {
  size_t lanes;
  size_t fewest;
  void (*hash)(const ShortMessage* messages, const uint8_t* sizes, size_t count, base::Address* out);
};

#if defined(__x86_64__)

// The state words each of a round's eight mixes takes: the four columns, then the four diagonals.
constexpr std::array<std::array<int, 4>, 8> kMixedWords = {{
    {0, 4, 8, 12}, {1, 5, 9, 13}, {2, 6, 10, 14}, {3, 7, 11, 15},
    {0, 5, 10, 15}, {1, 6, 11, 12}, {2, 7, 8, 13}, {3, 4, 9, 14},
}};

// Writes the addresses of the first `count` lanes, word i of every lane standing in row i.
template <size_t kLanes>
void write_lane_addresses(const uint32_t (&words)[kOutWords][kLanes], size_t count, base::Address* out) {
  for (size_t l = 0; l < count; ++l) {
    for (int i = 0; i < kOutWords; ++i) std::memcpy(out[l].bytes.data() + 4 * i, &words[i][l], 4);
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

// One compression in every lane: the chaining value `cv` (eight rows of words) through the block
// whose first word stands at `first_word` of `messages`, at each lane's block length and flags.
// Lanes outside `live` read nothing.
[[gnu::target("avx512f"), gnu::always_inline]] inline void lanes16_compress(__m512i* cv, const ShortMessage* messages,
                                                                          __m512i first_word, __mmask16 live,
                                                                          __m512i block_len, __m512i flags) {
  __m512i m[kBlockInWords];
  for (int w = 0; w < kBlockInWords; ++w) {
    const __m512i at = _mm512_add_epi32(first_word, _mm512_set1_epi32(w));
    m[w] = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), live, at, messages, 4);
  }
  __m512i v[16];
  for (int i = 0; i < 8; ++i) v[i] = cv[i];
  for (int i = 0; i < 4; ++i) v[8 + i] = _mm512_set1_epi32(static_cast<int>(IV[i]));
  v[12] = _mm512_setzero_si512();
  v[13] = _mm512_setzero_si512();
  v[14] = block_len;
  v[15] = flags;
  for (int round = 0; round < 7; ++round) lanes16_round(v, m, round);
  for (int i = 0; i < 8; ++i) cv[i] = _mm512_xor_si512(v[i], v[i + 8]);
}

// The first blocks of every lane, then, when any message has a second one, the second blocks of
// those, whose lanes alone take the result.
[[gnu::target("avx512f")]] void lanes16_hash(const ShortMessage* messages, const uint8_t* sizes, size_t count,
                                             base::Address* out) {
  const auto live = static_cast<__mmask16>((1u << count) - 1);
  const __m512i first_word = _mm512_setr_epi32(0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416,
                                               448, 480);
  alignas(16) uint8_t size_bytes[16] = {};
  std::memcpy(size_bytes, sizes, count);
  const __m128i size_lanes = _mm_load_si128(reinterpret_cast<const __m128i*>(size_bytes));
  const __m512i size = _mm512_maskz_cvtepu8_epi32(static_cast<__mmask16>(0xFFFF), size_lanes);
  const __m512i whole_block = _mm512_set1_epi32(static_cast<int>(kBlake3BlockSize));
  const __mmask16 two = _mm512_mask_cmpgt_epu32_mask(live, size, whole_block);
  __m512i cv[kOutWords];
  for (int i = 0; i < kOutWords; ++i) cv[i] = _mm512_set1_epi32(static_cast<int>(IV[i]));
  lanes16_compress(cv, messages, first_word, live, _mm512_mask_blend_epi32(two, size, whole_block),
                   _mm512_mask_blend_epi32(two, _mm512_set1_epi32(static_cast<int>(kOnlyBlockFlags)),
                                           _mm512_set1_epi32(static_cast<int>(kFirstBlockFlags))));
  if (two != 0) {
    __m512i second[kOutWords];
    for (int i = 0; i < kOutWords; ++i) second[i] = cv[i];
    lanes16_compress(second, messages, _mm512_add_epi32(first_word, _mm512_set1_epi32(kBlockInWords)), two,
                     _mm512_sub_epi32(size, whole_block), _mm512_set1_epi32(static_cast<int>(kLastBlockFlags)));
    for (int i = 0; i < kOutWords; ++i) cv[i] = _mm512_mask_blend_epi32(two, cv[i], second[i]);
  }
  alignas(64) uint32_t out_words[kOutWords][16];
  for (int i = 0; i < kOutWords; ++i) _mm512_store_si512(out_words[i], cv[i]);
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

[[gnu::target("avx2"), gnu::always_inline]] inline void lanes8_compress(__m256i* cv, const ShortMessage* messages,
                                                                        __m256i first_word, __m256i live,
                                                                        __m256i block_len, __m256i flags) {
  const auto* words = reinterpret_cast<const int*>(messages);
  __m256i m[kBlockInWords];
  for (int w = 0; w < kBlockInWords; ++w) {
    const __m256i at = _mm256_add_epi32(first_word, _mm256_set1_epi32(w));
    m[w] = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), words, at, live, 4);
  }
  __m256i v[16];
  for (int i = 0; i < 8; ++i) v[i] = cv[i];
  for (int i = 0; i < 4; ++i) v[8 + i] = _mm256_set1_epi32(static_cast<int>(IV[i]));
  v[12] = _mm256_setzero_si256();
  v[13] = _mm256_setzero_si256();
  v[14] = block_len;
  v[15] = flags;
  for (int round = 0; round < 7; ++round) lanes8_round(v, m, round);
  for (int i = 0; i < 8; ++i) cv[i] = _mm256_xor_si256(v[i], v[i + 8]);
}

[[gnu::target("avx2")]] void lanes8_hash(const ShortMessage* messages, const uint8_t* sizes, size_t count,
                                         base::Address* out) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)), lane);
  const __m256i first_word = _mm256_slli_epi32(lane, 5);
  alignas(16) uint8_t size_bytes[16] = {};
  std::memcpy(size_bytes, sizes, count);
  const __m256i size = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(size_bytes)));
  const __m256i whole_block = _mm256_set1_epi32(static_cast<int>(kBlake3BlockSize));
  const __m256i two = _mm256_and_si256(live, _mm256_cmpgt_epi32(size, whole_block));
  __m256i cv[kOutWords];
  for (int i = 0; i < kOutWords; ++i) cv[i] = _mm256_set1_epi32(static_cast<int>(IV[i]));
  lanes8_compress(cv, messages, first_word, live, _mm256_blendv_epi8(size, whole_block, two),
                  _mm256_blendv_epi8(_mm256_set1_epi32(static_cast<int>(kOnlyBlockFlags)),
                                     _mm256_set1_epi32(static_cast<int>(kFirstBlockFlags)), two));
  if (!_mm256_testz_si256(two, two)) {
    __m256i second[kOutWords];
    for (int i = 0; i < kOutWords; ++i) second[i] = cv[i];
    lanes8_compress(second, messages, _mm256_add_epi32(first_word, _mm256_set1_epi32(kBlockInWords)), two,
                    _mm256_sub_epi32(size, whole_block), _mm256_set1_epi32(static_cast<int>(kLastBlockFlags)));
    for (int i = 0; i < kOutWords; ++i) cv[i] = _mm256_blendv_epi8(cv[i], second[i], two);
  }
  alignas(32) uint32_t out_words[kOutWords][8];
  for (int i = 0; i < kOutWords; ++i) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(out_words[i]), cv[i]);
  }
  write_lane_addresses(out_words, count, out);
}

#endif  // __x86_64__

constexpr ShortHashWay kInTurn{1, 1, hash_short_messages_in_turn};
#if defined(__x86_64__)
constexpr ShortHashWay kLanes8{8, 4, lanes8_hash};
constexpr ShortHashWay kLanes16{16, 4, lanes16_hash};
#endif

bool short_hash_way_offered(ShortHashLanes lanes) {
#if defined(__x86_64__)
  switch (lanes) {
    case ShortHashLanes::One:
      return true;
    case ShortHashLanes::Avx2:
      return __builtin_cpu_supports("avx2");
    case ShortHashLanes::Avx512:
      return __builtin_cpu_supports("avx512f");
  }
  return false;
#else
  return lanes == ShortHashLanes::One;
#endif
}

const ShortHashWay& short_hash_way_of(ShortHashLanes lanes) {
  if (!short_hash_way_offered(lanes)) return kInTurn;
#if defined(__x86_64__)
  if (lanes == ShortHashLanes::Avx512) return kLanes16;
  if (lanes == ShortHashLanes::Avx2) return kLanes8;
#endif
  return kInTurn;
}

const ShortHashWay& widest_short_hash_way() {
  static const ShortHashWay& widest = []() -> const ShortHashWay& {
    for (ShortHashLanes lanes : {ShortHashLanes::Avx512, ShortHashLanes::Avx2}) {
      if (short_hash_way_offered(lanes)) return short_hash_way_of(lanes);
    }
    return kInTurn;
  }();
  return widest;
}

void hash_short_messages_by_way(const ShortHashWay& way, size_t fewest, std::span<const ShortMessage> messages,
                                std::span<const uint8_t> sizes, std::span<base::Address> out) {
  const size_t total = std::min({messages.size(), sizes.size(), out.size()});
  size_t at = 0;
  while (at < total && total - at >= fewest) {
    const size_t count = std::min(way.lanes, total - at);
    way.hash(messages.data() + at, sizes.data() + at, count, out.data() + at);
    at += count;
  }
  hash_short_messages_in_turn(messages.data() + at, sizes.data() + at, total - at, out.data() + at);
}

}  // namespace

base::Address hash_short_message(const ShortMessage& message, size_t size) {
  uint32_t chaining[8];
  std::memcpy(chaining, IV, sizeof IV);
  if (size <= kBlake3BlockSize) {
    blake3_compress_in_place_portable(chaining, message.data(), static_cast<uint8_t>(size), 0, kOnlyBlockFlags);
  } else {
    blake3_compress_in_place_portable(chaining, message.data(), static_cast<uint8_t>(kBlake3BlockSize), 0,
                                      kFirstBlockFlags);
    blake3_compress_in_place_portable(chaining, message.data() + kBlake3BlockSize,
                                      static_cast<uint8_t>(size - kBlake3BlockSize), 0, kLastBlockFlags);
  }
  base::Address out{};
  store_cv_words(out.bytes.data(), chaining);
  return out;
}

void hash_short_messages(std::span<const ShortMessage> messages, std::span<const uint8_t> sizes,
                         std::span<base::Address> out) {
  const ShortHashWay& way = widest_short_hash_way();
  hash_short_messages_by_way(way, way.fewest, messages, sizes, out);
}

void hash_short_messages_by(ShortHashLanes lanes, std::span<const ShortMessage> messages,
                            std::span<const uint8_t> sizes, std::span<base::Address> out) {
  hash_short_messages_by_way(short_hash_way_of(lanes), 1, messages, sizes, out);
}

std::vector<ShortHashLanes> short_hash_lanes_offered() {
  std::vector<ShortHashLanes> offered;
  for (ShortHashLanes lanes : {ShortHashLanes::One, ShortHashLanes::Avx2, ShortHashLanes::Avx512}) {
    if (short_hash_way_offered(lanes)) offered.push_back(lanes);
  }
  return offered;
}

}  // namespace vesk::revision

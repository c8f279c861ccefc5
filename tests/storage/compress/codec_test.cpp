/*
 * Checks the fragment codec against direct zstd and LZ4 calls on the same bytes, so what it keeps
 * or refuses is compared with the libraries' own results. The inputs come from seeded generators,
 * so a failing case repeats exactly. The helpers size each output buffer from the fragment header,
 * and the tests for refused input alter one part of a header, payload or buffer at a time. The
 * pool tests first hold every compute thread: a coding that still finishes ran in place, and one
 * that does not was waiting for the pool. Those threads must be released before such a coding is
 * joined.
 */
#include "storage/compress/codec.h"

#include <gtest/gtest.h>
#include <lz4.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/compute_pool.h"
#include "base/runtime/runtime.h"
#include "base/runtime/spawn.h"
#include "storage/compress/compression_pool.h"
#include "storage/compress/zstd_context_pool.h"
#include "storage/support/error_values.h"

namespace vesk::storage {
namespace {

// Bytes of which roughly `random_share` in 256 are random and the rest repeat a short pattern.
std::vector<uint8_t> mixed_bytes(size_t n, int random_share, uint32_t seed) {
  // The standard fixes the sequence mt19937 gives for a seed, so the same arguments yield the same
  // bytes everywhere.
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) {
    // The low byte of a draw lies in 0 to 255, so a share of 0 gives the pure pattern and 256
    // gives only random bytes; 40 makes about 16 % of them random. A second draw is made only for
    // a random byte.
    bytes[i] = static_cast<int>(rng() & 255) < random_share ? static_cast<uint8_t>(rng()) : "vesk"[i % 4];
  }
  return bytes;
}

// An uncoded fragment has equal payload and content sizes. The payload size is 32 bits wide, so n
// must fit in that.
Fragment leaf(size_t n, uint32_t flags = 0) {
  return Fragment{flags, static_cast<uint32_t>(n), n};
}

// The buffer has the mode's worst-case size, so lack of room is never the reason for a refusal in
// the modes that encode. Disabled and Gavrel have a bound of 0, which is why the test of their
// refusals calls compress with a buffer of its own.
CodecResult<CodedFragment> compress_with(CompressionMode mode, const std::vector<uint8_t>& bytes,
                                         uint32_t flags = 0) {
  Fragment header = leaf(bytes.size(), flags);
  return compress(header, bytes, mode, ByteBuffer(compress_bound(header.size_payload, mode)));
}

// The buffer holds exactly the content size the header claims; one byte less is refused as an
// invalid size.
CodecResult<CodedFragment> decompress_coded(const CodedFragment& coded) {
  return decompress_fragment(coded.header, coded.payload, ByteBuffer(coded.header.size_content));
}

// The codec's own message: the text of `NotSupported`, the source text of `Internal`.
std::string error_text(const error_set::Traced<CodecError>& error) {
  if (error.inner.is<error_set::NotSupported>()) return std::string(error.inner.text());
  return testing::inner_text(error);
}

TEST(Codec, RoundTripsCompressibleLeaves) {
  struct Case {
    CompressionMode mode;
    uint32_t codec_flag;
    size_t size;
    uint32_t flags;
  };
  // A mode value outside the named ones (7) is coded as zstd. The size 0x40000 is the largest
  // accepted, since 0x40001 is refused in RefusesWhatCannotBeCompressed. The nonzero flags show
  // that the caller's bits survive both directions.
  const Case cases[] = {
      {CompressionMode::Zstd, FRAGMENT_FLAG_ZSTD, 100, 0},
      {CompressionMode::Zstd, FRAGMENT_FLAG_ZSTD, 4096, 0},
      {CompressionMode::Zstd, FRAGMENT_FLAG_ZSTD, 0x40000, 0x30000},
      {static_cast<CompressionMode>(7), FRAGMENT_FLAG_ZSTD, 5000, 0},
      {CompressionMode::Lz4, FRAGMENT_FLAG_LZ4, 100, 0},
      {CompressionMode::Lz4, FRAGMENT_FLAG_LZ4, 0x40000, 0x10000},
  };
  for (const Case& c : cases) {
    auto bytes = mixed_bytes(c.size, 40, static_cast<uint32_t>(c.size));
    auto coded = compress_with(c.mode, bytes, c.flags);
    ASSERT_TRUE(coded) << error_text(coded.error());
    // The codec adds its own bit to the caller's flags on the way in. The comparison with leaf
    // further down shows that decoding removes just that bit and sets the payload size back to the
    // content size.
    EXPECT_EQ(coded->header.flags, c.flags | c.codec_flag);
    EXPECT_EQ(coded->header.size_payload, coded->payload.size());
    EXPECT_EQ(coded->header.size_content, c.size);
    auto plain = decompress_coded(*coded);
    ASSERT_TRUE(plain) << error_text(plain.error());
    EXPECT_EQ(plain->header, leaf(c.size, c.flags));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), plain->payload.data(), plain->payload.data() + plain->payload.size()));
  }
}

// The compressor keeps a zstd result only when it is below 95 % of the input (rounded down), for
// every compressibility from incompressible to uniform.
TEST(Codec, KeepsZstdOutputOnlyBelowNinetyFivePercent) {
  int kept = 0, refused = 0;
  // The limit is size * 95 / 100 in integers: 0 for one byte, so nothing that small is ever kept,
  // 19 for 21 bytes, so at most 18 are kept, and 60 for 64 bytes.
  for (size_t size : {size_t{1}, size_t{21}, size_t{64}, size_t{100}, size_t{3000}, size_t{0x40000}}) {
    for (int share = 0; share <= 256; share += 8) {
      // Each pair of size and share gets its own seed, because a share is at most 256 and sizes
      // are spaced by 1000 in the product.
      auto bytes = mixed_bytes(size, share, static_cast<uint32_t>(size * 1000 + share));
      std::vector<uint8_t> out(ZSTD_compressBound(size));
      // The reference run uses the level the codec should use for content without flags. The kept
      // payload size must equal this result exactly, so another level in the codec would show up
      // here.
      size_t direct = ZSTD_compress(out.data(), out.size(), bytes.data(), size, compression_level());
      ASSERT_FALSE(ZSTD_isError(direct));
      auto coded = compress_with(CompressionMode::Zstd, bytes);
      if (direct < size * 95 / 100) {
        ASSERT_TRUE(coded) << size << "/" << share;
        EXPECT_EQ(coded->header.size_payload, direct);
        ++kept;
      } else {
        ASSERT_FALSE(coded);
        EXPECT_EQ(error_text(coded.error()), "compression was inefficient");
        ++refused;
      }
    }
  }
  // Without both counts the loop could pass while having taken only one of its branches.
  EXPECT_GT(kept, 0);
  EXPECT_GT(refused, 0);
}

// A revision state's own objects (flag 0x10000) are coded at zstd's first fast level (-1), all other
// content at the process level: the bytes kept are exactly what that level gives, and both decode alike.
TEST(Codec, CodesStateObjectsAtTheFirstFastLevelAndOtherContentAtTheProcessLevel) {
  constexpr uint32_t kStateObject = 0x10000;
  const auto bytes = mixed_bytes(49280, 96, 7);
  auto direct = [&](int level) {
    std::vector<uint8_t> out(ZSTD_compressBound(bytes.size()));
    // The result is cut to the length zstd reports. An error code is a huge size_t, for which
    // resize throws, so a failed run cannot pass as expected output.
    out.resize(ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), level));
    return out;
  };
  ASSERT_NE(direct(-1), direct(compression_level())) << "the content must tell the levels apart";
  ASSERT_NE(direct(-1), direct(1)) << "the content must tell the fast level from level 1";
  struct Case {
    uint32_t flags;
    int level;
  };
  for (const Case c : {Case{kStateObject, -1}, Case{0, compression_level()}}) {
    auto coded = compress_with(CompressionMode::Zstd, bytes, c.flags);
    ASSERT_TRUE(coded) << c.flags;
    const std::vector<uint8_t> expected = direct(c.level);
    EXPECT_EQ(std::vector<uint8_t>(coded->payload.span().begin(), coded->payload.span().end()), expected) << c.flags;
    EXPECT_EQ(coded->header.flags, c.flags | 0x8);
    auto plain = decompress_coded(*coded);
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::vector<uint8_t>(plain->payload.span().begin(), plain->payload.span().end()), bytes);
  }
}

// Leaves that look random to a sample of their bytes and that zstd's level still brings below 95 %:
// a random block written twice, random bytes around a run of zeros, short records drawn from a set,
// random bytes of few values. The codec keeps exactly what the level gives for each, and refuses the
// random bytes the level cannot shrink, whatever it looks at first.
TEST(Codec, KeepsWhatTheLevelShrinksOfLeavesThatLookRandom) {
  // For 65536 bytes the limit works out at 62259, so a result of 62258 bytes is kept and one of
  // 62259 is refused.
  constexpr size_t kSize = 0x10000;
  std::mt19937 rng(7);
  auto random_bytes = [&rng](size_t n, uint32_t values) {
    std::vector<uint8_t> bytes(n);
    // The modulo limits the bytes to 0 up to values - 1, so fewer values leave less information in
    // each byte even though no pattern repeats.
    for (auto& byte : bytes) byte = static_cast<uint8_t>(rng() % values);
    return bytes;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  std::vector<uint8_t> twice = random_bytes(kSize / 2, 256);
  twice.insert(twice.end(), twice.begin(), twice.end());
  cases.push_back({"a random block twice", std::move(twice)});
  std::vector<uint8_t> four_times = random_bytes(kSize, 256);
  // The first 4096 bytes are copied to offsets 0x4000, 0x8000 and 0xC000. That makes 12288 bytes
  // repeats of earlier ones and leaves about 81 % of the leaf that cannot shrink, well under the
  // limit.
  for (size_t copy = 1; copy < 4; ++copy) {
    std::copy_n(four_times.begin(), 0x1000, four_times.begin() + static_cast<std::ptrdiff_t>(copy * kSize / 4));
  }
  cases.push_back({"a random piece four times among random bytes", std::move(four_times)});
  std::vector<uint8_t> zeros = random_bytes(kSize, 256);
  // The run covers 5461 bytes from offset 33024. The 60075 random bytes around it are about 91.7 %
  // of the leaf, so the run alone brings it below the limit, and a look that misses the run would
  // wrongly refuse the leaf.
  std::fill_n(zeros.begin() + kSize / 2 + 256, kSize / 12, uint8_t{0});
  cases.push_back({"a run of zeros among random bytes", std::move(zeros)});
  // Records of a few bytes, each drawn from a set of random ones, as in a table of numbers: their
  // bytes look random, and only a pass that finds matches as short as the level's sees the repeats.
  auto records = [&rng, &random_bytes](size_t record_bytes, size_t distinct) {
    std::vector<uint8_t> set = random_bytes(record_bytes * distinct, 256);
    std::vector<uint8_t> bytes;
    while (bytes.size() < kSize) {
      // The modulo is applied before the multiplication, so this is the start of a whole record.
      // With 1000 records of four bytes the last start is 3996, and its four bytes end exactly at
      // the end of the set.
      const auto first = set.begin() + static_cast<std::ptrdiff_t>(rng() % distinct * record_bytes);
      bytes.insert(bytes.end(), first, first + static_cast<std::ptrdiff_t>(record_bytes));
    }
    // Five-byte records do not divide the leaf evenly: 13108 of them make 65540 bytes, and the
    // last four are cut off.
    bytes.resize(kSize);
    return bytes;
  };
  cases.push_back({"four-byte records of a thousand", records(4, 1000)});
  cases.push_back({"five-byte records of a thousand", records(5, 1000)});
  cases.push_back({"five-byte records of four thousand", records(5, 4000)});
  // Ideal entropy coding needs log2(values) / 8 of the size: 87.5 % for 128 values, about 93.6 %
  // for 180 and about 95.5 % for 200. These cases therefore lie on both sides of the 95 % limit
  // with no repeats to help.
  cases.push_back({"random bytes of 128 values", random_bytes(kSize, 128)});
  cases.push_back({"random bytes of 180 values", random_bytes(kSize, 180)});
  cases.push_back({"random bytes of 200 values", random_bytes(kSize, 200)});
  cases.push_back({"random bytes", random_bytes(kSize, 256)});
  int kept = 0;
  int refused = 0;
  for (const Case& c : cases) {
    std::vector<uint8_t> out(ZSTD_compressBound(kSize));
    const size_t direct = ZSTD_compress(out.data(), out.size(), c.bytes.data(), kSize, compression_level());
    ASSERT_FALSE(ZSTD_isError(direct)) << c.name;
    auto coded = compress_with(CompressionMode::Zstd, c.bytes);
    // Keeping and refusing must both agree with the direct run. An early refusal based on a sample
    // may save work, but it must not turn away a leaf the level would have brought below the
    // limit.
    ASSERT_EQ(coded.has_value(), direct < kSize * 95 / 100) << c.name << ": the level gives " << direct;
    if (coded) {
      EXPECT_EQ(coded->header.size_payload, direct) << c.name;
      ++kept;
    } else {
      EXPECT_EQ(error_text(coded.error()), "compression was inefficient") << c.name;
      ++refused;
    }
  }
  // These are lower bounds, because the process level and zstd's exact output decide the cases
  // close to the limit.
  EXPECT_GE(kept, 4);
  EXPECT_GE(refused, 1);
}

// LZ4 output falls under the same integer limit as zstd output, so a one-byte leaf is refused here
// too.
TEST(Codec, KeepsLz4OutputOnlyBelowNinetyFivePercent) {
  for (size_t size : {size_t{1}, size_t{21}, size_t{100}, size_t{0x40000}}) {
    for (int share = 0; share <= 256; share += 16) {
      auto bytes = mixed_bytes(size, share, static_cast<uint32_t>(size + share));
      std::vector<char> out(LZ4_COMPRESSBOUND(static_cast<int>(size)));
      int direct = LZ4_compress_default(reinterpret_cast<const char*>(bytes.data()), out.data(),
                                        static_cast<int>(size), static_cast<int>(out.size()));
      auto coded = compress_with(CompressionMode::Lz4, bytes);
      // LZ4_compress_default returns 0 when it fails. Testing for at least 1 first keeps a failure
      // from counting as a very small result.
      bool keep = direct >= 1 && static_cast<size_t>(direct) < size * 95 / 100;
      ASSERT_EQ(coded.has_value(), keep) << size << "/" << share;
      if (keep) {
        EXPECT_EQ(coded->header.size_payload, static_cast<uint32_t>(direct));
      }
    }
  }
}

TEST(Codec, RefusesWhatCannotBeCompressed) {
  // One byte more than the largest accepted content; the cases take prefixes of this buffer as
  // their source.
  auto bytes = mixed_bytes(0x40001, 0, 1);
  struct Case {
    Fragment header;
    size_t source;
    CompressionMode mode;
    error_set::ErrorKind kind;
    const char* message;
  };
  // Each row isolates one reason. Flags 0x1 and 0x8, or a payload size that differs from the
  // content size, make the fragment incompatible; an oversized fragment, or a source of 99 bytes
  // for a payload of 100, fails on sizes. The mode errors come with a valid header, and the
  // one-byte rows get as far as the size limit.
  const Case cases[] = {
      {Fragment{0x1, 100, 100}, 100, CompressionMode::Zstd, error_set::ErrorKind::Internal,
       "fragment incompatible with compression"},
      {Fragment{0x8, 100, 100}, 100, CompressionMode::Zstd, error_set::ErrorKind::Internal,
       "fragment incompatible with compression"},
      {Fragment{0x0, 100, 200}, 200, CompressionMode::Zstd, error_set::ErrorKind::Internal,
       "fragment incompatible with compression"},
      {Fragment{0x0, 0x40001, 0x40001}, 0x40001, CompressionMode::Zstd, error_set::ErrorKind::Internal,
       "fragment has invalid sizes"},
      {Fragment{0x0, 100, 100}, 99, CompressionMode::Zstd, error_set::ErrorKind::Internal,
       "fragment has invalid sizes"},
      {Fragment{0x0, 100, 100}, 100, CompressionMode::Disabled, error_set::ErrorKind::Internal,
       "fragment compression disabled"},
      {Fragment{0x0, 100, 100}, 100, CompressionMode::Gavrel, error_set::ErrorKind::NotSupported,
       "Gavrel compression requested but this client was built without Gavrel support"},
      {Fragment{0x0, 1, 1}, 1, CompressionMode::Zstd, error_set::ErrorKind::Internal, "compression was inefficient"},
      {Fragment{0x0, 1, 1}, 1, CompressionMode::Lz4, error_set::ErrorKind::Internal, "compression was inefficient"},
  };
  for (const Case& c : cases) {
    // The buffer is larger than the worst case for every row, so its capacity cannot cause the
    // refusal.
    auto result = compress(c.header, std::span(bytes).first(c.source), c.mode, ByteBuffer(0x50000));
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().inner.kind(), c.kind) << c.message;
    EXPECT_EQ(error_text(result.error()), c.message);
  }
}

// When several codec bits are set, the lowest wins: 0x6 and 0xA both contain 0x2 and decode as
// LZ4, while 0xC contains 0x4 and reports Gavrel although 0x8 is set too. A bit that names the
// wrong codec for the payload ends as invalid data, not as an unsupported format.
TEST(Codec, DecompressionDispatchesOnTheFirstCodecBit) {
  auto bytes = mixed_bytes(1000, 20, 3);
  auto lz4 = compress_with(CompressionMode::Lz4, bytes);
  auto zstd = compress_with(CompressionMode::Zstd, bytes);
  ASSERT_TRUE(lz4 && zstd);
  const char* gavrel = "encountered an Gavrel compressed fragment but this client was built without Gavrel support";
  const char* unknown = "encountered a fragment with an unknown compression algorithm; update the client";
  struct Case {
    uint32_t flags;
    const CodedFragment* payload;
    bool ok;
    const char* message;
  };
  const Case cases[] = {
      {0x6, &*lz4, true, ""},       {0xA, &*lz4, true, ""},       {0x8, &*zstd, true, ""},
      {0x4, &*zstd, false, gavrel}, {0xC, &*zstd, false, gavrel}, {0x10, &*zstd, false, unknown},
      {0x80, &*zstd, false, unknown}, {0x8, &*lz4, false, "invalid compressed data"},
      {0x2, &*zstd, false, "invalid compressed data"},
  };
  for (const Case& c : cases) {
    Fragment header = c.payload->header;
    // Replaces all the flags, so only the bits of this row choose the decoder; the sizes stay
    // those of the real payload.
    header.flags = c.flags;
    auto result = decompress_fragment(header, c.payload->payload, ByteBuffer(header.size_content));
    ASSERT_EQ(result.has_value(), c.ok) << std::hex << c.flags;
    if (c.ok) {
      EXPECT_EQ(result->header.flags, 0u);
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), result->payload.data()));
    } else {
      EXPECT_EQ(error_text(result.error()), c.message) << std::hex << c.flags;
      // These are pointer comparisons. They work because the rows hold the very pointers gavrel
      // and unknown, not copies of their text.
      bool unsupported = c.message == gavrel || c.message == unknown;
      EXPECT_EQ(result.error().inner.kind() == error_set::ErrorKind::NotSupported, unsupported);
    }
  }
}

// Of the bits set below, 0x100, 0x200, 0x10000, 0x20000, 0x40000, 0x100000 and 0x200000 come back.
// The codec bit 0x8 and the bits 0x400, 0x8000, 0x400000 and 0x80000000 are cleared.
TEST(Codec, DecompressionKeepsRequestBitsAndClearsTheRest) {
  auto bytes = mixed_bytes(5000, 10, 4);
  auto coded = compress_with(CompressionMode::Zstd, bytes, 0x30000);
  ASSERT_TRUE(coded);
  Fragment header = coded->header;
  ASSERT_EQ(header.flags, 0x30008u);
  header.flags |= 0x100 | 0x200 | 0x400 | 0x8000 | 0x40000 | 0x100000 | 0x200000 | 0x400000 | 0x80000000;
  auto plain = decompress_fragment(header, coded->payload, ByteBuffer(5000));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->header, (Fragment{0x330300 | 0x40000, 5000, 5000}));
}

TEST(Codec, DecompressionRefusesInvalidSizes) {
  auto bytes = mixed_bytes(1000, 10, 5);
  auto coded = compress_with(CompressionMode::Zstd, bytes);
  ASSERT_TRUE(coded);
  struct Case {
    uint64_t size_content;
    size_t source;
    size_t capacity;
  };
  // Each row breaks one size rule and keeps the others: content one byte above the largest with a
  // buffer to match, a source one byte shorter than the header's payload size, and a buffer one
  // byte too small for the content.
  const Case cases[] = {{0x40001, coded->payload.size(), 0x40001},
                        {1000, coded->payload.size() - 1, 1000},
                        {1000, coded->payload.size(), 999}};
  for (const Case& c : cases) {
    Fragment header = coded->header;
    header.size_content = c.size_content;
    auto result = decompress_fragment(header, coded->payload.span().first(c.source), ByteBuffer(c.capacity));
    ASSERT_FALSE(result);
    EXPECT_EQ(error_text(result.error()), "fragment has invalid sizes");
  }
}

// Decoding into the caller's memory: only a span of exactly the content's size is written, and a
// short, damaged or mis-sized payload fails without a byte written past the span.
TEST(Codec, DecompressesIntoTheCallersMemoryOnlyWhatFitsIt) {
  auto bytes = mixed_bytes(20000, 30, 6);
  auto zstd = compress_with(CompressionMode::Zstd, bytes);
  auto lz4 = compress_with(CompressionMode::Lz4, bytes);
  ASSERT_TRUE(zstd && lz4);
  enum class Change { None, TruncatePayload, ShortSource, DamageFrame, ClaimLess, ClaimMore, ClaimHuge, SpanShort };
  struct Case {
    const CodedFragment* coded;
    Change change;
    const char* message;  // empty when the decode succeeds
  };
  const Case cases[] = {
      {&*zstd, Change::None, ""},
      {&*lz4, Change::None, ""},
      {&*zstd, Change::TruncatePayload, "invalid compressed data"},
      {&*lz4, Change::TruncatePayload, "invalid compressed data"},
      {&*zstd, Change::ShortSource, "fragment has invalid sizes"},
      {&*zstd, Change::DamageFrame, "invalid compressed data"},
      {&*zstd, Change::ClaimLess, "invalid compressed data"},
      {&*lz4, Change::ClaimLess, "invalid compressed data"},
      {&*zstd, Change::ClaimMore, "invalid compressed data"},
      {&*lz4, Change::ClaimMore, "invalid compressed data"},
      {&*zstd, Change::ClaimHuge, "fragment has invalid sizes"},
      {&*zstd, Change::SpanShort, "fragment has invalid sizes"},
  };
  // The guard bytes follow the span in the same allocation, so a write past its end changes a
  // known value instead of going unnoticed.
  constexpr size_t kGuard = 64;
  constexpr uint8_t kUntouched = 0xEE;
  for (const Case& c : cases) {
    const int label = static_cast<int>(c.change);
    Fragment header = c.coded->header;
    std::vector<uint8_t> source(c.coded->payload.data(), c.coded->payload.data() + c.coded->payload.size());
    size_t span = bytes.size();
    // Header, source and span are changed together where a size check would otherwise answer
    // first. Truncating shortens only the header's payload size: the longer source passes the size
    // check, and the decoder then meets an incomplete payload. A shortened source fails the size
    // check itself.
    switch (c.change) {
      case Change::None: break;
      case Change::TruncatePayload: header.size_payload -= 40; break;
      case Change::ShortSource: source.resize(source.size() - 1); break;
      // The first byte belongs to the magic number of the zstd frame, so the decoder cannot
      // recognise the frame.
      case Change::DamageFrame: source[0] ^= 0xFF; break;
      // Claim and span shrink alike, so the sizes agree and the decoder has to find that 20000
      // bytes do not fit in 19900. ClaimMore is the reverse: decoding yields 100 bytes fewer than
      // claimed, which must fail rather than leave a tail unwritten.
      case Change::ClaimLess: header.size_content -= 100; span -= 100; break;
      case Change::ClaimMore: header.size_content += 100; span += 100; break;
      // The span grows with the claim, so only the upper limit on content can refuse it.
      case Change::ClaimHuge: header.size_content = FRAGMENT_SIZE_THRESHOLD + 1; span = header.size_content; break;
      case Change::SpanShort: span -= 1; break;
    }
    std::vector<uint8_t> memory(span + kGuard, kUntouched);
    auto result = decompress_into(header, source, std::span(memory).first(span));
    // Checked before the outcome, so that failed decodes are held to it as well.
    EXPECT_TRUE(std::all_of(memory.begin() + static_cast<std::ptrdiff_t>(span), memory.end(),
                            [](uint8_t b) { return b == kUntouched; }))
        << label;
    if (*c.message == '\0') {
      ASSERT_TRUE(result) << label << ": " << error_text(result.error());
      EXPECT_EQ(*result, leaf(bytes.size()));
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), memory.begin())) << label;
    } else {
      ASSERT_FALSE(result) << label;
      EXPECT_EQ(error_text(result.error()), c.message) << label;
    }
  }
}

// Modes that cannot encode have a bound of 0, and an unknown mode value gets zstd's bound, in line
// with compress coding it as zstd.
TEST(Codec, BoundsFollowTheMode) {
  EXPECT_EQ(compress_bound(1000, CompressionMode::Zstd), ZSTD_compressBound(1000));
  EXPECT_EQ(compress_bound(1000, static_cast<CompressionMode>(9)), ZSTD_compressBound(1000));
  EXPECT_EQ(compress_bound(1000, CompressionMode::Lz4), static_cast<uint64_t>(LZ4_COMPRESSBOUND(1000)));
  EXPECT_EQ(compress_bound(1000, CompressionMode::Disabled), 0u);
  EXPECT_EQ(compress_bound(1000, CompressionMode::Gavrel), 0u);
}

// The whole text must be a decimal number, with a plus sign allowed, that lies in 1 to 22. Spaces
// on either side, a lone sign, words, and numbers out of range or too large for an int all give 6.
// Leading zeros do not change the base, so "007" is 7.
TEST(CompressionLevel, AcceptsOneToTwentyTwoAndOtherwiseSix) {
  struct Case {
    const char* value;
    int level;
  };
  const Case cases[] = {{nullptr, 6}, {"", 6},   {"22", 22}, {"+5", 5}, {"+3", 3}, {"1", 1},
                        {"0", 6},     {"23", 6}, {"-3", 6},  {"-1", 6}, {" 5", 6}, {"5 ", 6},
                        {"+", 6},     {"-", 6},  {"fast", 6}, {"99999999999", 6}, {"007", 7}};
  for (const Case& c : cases) {
    // A null value cannot be streamed as a C string, so the label stands in for it.
    EXPECT_EQ(parse_compression_level(c.value), c.level) << (c.value ? c.value : "(unset)");
  }
}

TEST(ZstdContextPool, KeepsAtMostItsCapacityOfIdleContexts) {
  const size_t capacity = zstd_pool_capacity();
  ASSERT_GE(capacity, 1u);
  {
    // The leases are held together, so no context goes back before the block ends.
    std::vector<CompressionContext> leases;
    std::vector<DecompressionContext> decoders;
    // Two more than the capacity are taken. This empties the pool even if earlier tests left it
    // full, and gives it more contexts back than it may keep.
    for (size_t i = 0; i < capacity + 2; ++i) {
      leases.push_back(take_compression_context());
      decoders.push_back(take_decompression_context());
      ASSERT_TRUE(leases.back() && decoders.back());
    }
    EXPECT_EQ(idle_compression_contexts(), 0u);
  }
  // All capacity + 2 contexts of each kind have been returned by now; the count shows that the
  // surplus two were not kept.
  EXPECT_EQ(idle_compression_contexts(), capacity);
  EXPECT_EQ(idle_decompression_contexts(), capacity);
}

TEST(ZstdContextPool, ConcurrentCompressionsShareContexts) {
  auto bytes = mixed_bytes(0x40000, 30, 11);
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < 8; ++t) {
    // The lambda refers to bytes and failures on the test's stack, so every thread has to be
    // joined before the test returns. Failures are counted in an atomic and checked once on the
    // test's thread.
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        auto coded = compress_with(CompressionMode::Zstd, bytes);
        if (!coded) { ++failures; continue; }
        auto plain = decompress_coded(*coded);
        if (!plain || !std::equal(bytes.begin(), bytes.end(), plain->payload.data())) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(idle_compression_contexts(), zstd_pool_capacity());
}

// Keeps every thread of the compute pool inside a job until it is released (at the latest when it
// goes out of scope).
class BusyComputePool {
 public:
  // A waiting job occupies its thread, so as many jobs as threads can only have entered when each
  // thread holds one. The constructor polls for that, because work queued earlier could otherwise
  // still find a free thread.
  BusyComputePool() {
    const std::shared_future<void> released = release_.get_future().share();
    const uint64_t threads = base::compute_thread_count();
    for (uint64_t i = 0; i < threads; ++i) {
      // Each job has its own copy of the shared future, so a thread that is still waking up in
      // wait does not need the promise's owner to be alive.
      base::compute_pool().execute([this, released] {
        entered_.fetch_add(1);
        released.wait();
      });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (entered_.load() < threads && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(entered_.load(), threads) << "every compute thread is held";
  }
  // An assertion that leaves a test early still frees the pool for the tests that follow.
  ~BusyComputePool() { release(); }
  BusyComputePool(const BusyComputePool&) = delete;
  BusyComputePool& operator=(const BusyComputePool&) = delete;

  void release() {
    // A second set_value on a promise throws, and both the test and the destructor call release.
    // The flag is a plain bool, so these calls must come from one thread.
    if (released_) return;
    released_ = true;
    release_.set_value();
  }

 private:
  std::promise<void> release_;
  bool released_ = false;
  std::atomic<uint64_t> entered_{0};
};

// Compressible bytes: a short pattern with a few random bytes in it.
std::vector<uint8_t> compressible_bytes(size_t size) {
  std::mt19937 rng(static_cast<uint32_t>(size));
  std::vector<uint8_t> bytes(size);
  // About one byte in 32 is random, which keeps the content far below the 95 % limit at the sizes
  // used here.
  for (size_t i = 0; i < size; ++i) bytes[i] = (rng() & 31) == 0 ? static_cast<uint8_t>(rng()) : "pool"[i % 4];
  return bytes;
}

Fragment plain_leaf(size_t size) { return Fragment{0, static_cast<uint32_t>(size), size}; }

// The bytes must be ones zstd brings below the limit, as those from compressible_bytes are,
// because the result is taken out without a branch for a refusal.
CodedFragment zstd_coded_leaf(const std::vector<uint8_t>& bytes) {
  const Fragment header = plain_leaf(bytes.size());
  auto coded = compress(header, bytes, CompressionMode::Zstd,
                        ByteBuffer(compress_bound(header.size_payload, CompressionMode::Zstd)));
  EXPECT_TRUE(coded.has_value());
  EXPECT_NE(coded->header.flags & FRAGMENT_FLAG_ZSTD, 0u) << bytes.size();
  return std::move(*coded);
}

// The size is that of the plain content in both directions. The output kind matters only when
// decoding, and on_pool tells whether the coding must wait for a compute thread.
struct CodingCase {
  const char* name;
  size_t size;
  bool decode;
  DecodeOutput output;
  bool on_pool;
};

// Compresses `bytes`, or decompresses their compressed form into `output`.
Task<CodecResult<CodedFragment>> code_case(bool decode, DecodeOutput output, std::vector<uint8_t> bytes) {
  if (!decode) {
    co_return co_await compress_in_pool(plain_leaf(bytes.size()), SharedBytes::copy_of(bytes), CompressionMode::Zstd);
  }
  // The input is compressed by a direct call, not through the pool, so with the pool held only the
  // decompression under test can wait.
  const CodedFragment coded = zstd_coded_leaf(bytes);
  co_return co_await decompress_in_pool(coded.header, coded.payload, output);
}

// Payloads from 4,096 bytes compress on the pool; content from 32,768 bytes decompresses there, and
// content a reader keeps (a state's blocks of about 48 KiB) from 65,536 bytes.
TEST(CompressionPool, SmallFragmentsAreCodedInPlaceAndLargerOnesOnThePool) {
  // The sizes sit one byte below and exactly at each threshold, so an off-by-one comparison fails.
  // The node block of 49280 bytes lies between the two decode thresholds: it stays in place as a
  // Vector, while a Buffer of that size would go to the pool.
  const CodingCase cases[] = {
      {"compress below the threshold", kInlineCompressBelow - 1, false, DecodeOutput::Buffer, false},
      {"compress at the threshold", kInlineCompressBelow, false, DecodeOutput::Buffer, true},
      {"decompress below the threshold", kInlineDecompressBelow - 1, true, DecodeOutput::Buffer, false},
      {"decompress at the threshold", kInlineDecompressBelow, true, DecodeOutput::Buffer, true},
      {"kept node block", 49280, true, DecodeOutput::Vector, false},
      {"kept content below the threshold", kInlineKeptDecompressBelow - 1, true, DecodeOutput::Vector, false},
      {"kept content at the threshold", kInlineKeptDecompressBelow, true, DecodeOutput::Vector, true},
  };
  EXPECT_EQ(kInlineCompressBelow, 4096u);
  EXPECT_EQ(kInlineDecompressBelow, 32768u);
  for (const CodingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = compressible_bytes(c.size);
    // The threads must be held before the coding is spawned, or a pool job could finish early and
    // look like work done in place.
    BusyComputePool busy;
    auto coding = base::spawn(code_case(c.decode, c.output, bytes));
    // For pool cases the 150 ms are waited out in full to see that nothing finishes. For in-place
    // cases 5 s is only an upper limit, as the loop ends once the task is done.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.on_pool ? 150 : 5000);
    while (!coding.is_finished() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(coding.is_finished(), !c.on_pool) << "finished while every compute thread was held";
    // Joining first would block for ever in the pool cases, since their jobs need one of the held
    // threads.
    busy.release();
    auto joined = base::block_on(coding.join());
    // Two layers are checked: the outer value says that the task was joined, the inner one that
    // the codec succeeded.
    ASSERT_TRUE(joined.has_value());
    ASSERT_TRUE(joined->has_value());
    const CodedFragment& result = **joined;
    if (c.decode) {
      EXPECT_EQ(result.header.flags & FRAGMENT_FLAG_ZSTD, 0u);
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), result.payload.span().begin(), result.payload.span().end()));
    } else {
      EXPECT_NE(result.header.flags & FRAGMENT_FLAG_ZSTD, 0u);
      EXPECT_EQ(result.header.size_content, c.size);
    }
  }
}

// A leaf that shows at a look that zstd would leave it as it is (random bytes) is refused on the
// calling task, without waiting for the compute pool; one whose bytes look random but repeat (records
// drawn from a small set) still goes to the pool and comes back compressed, and so does every leaf a
// look does not apply to: one coded by LZ4, or a state's own object, coded at the fastest level.
TEST(CompressionPool, LeavesThatShowTheyStayAsTheyAreAreRefusedInPlace) {
  constexpr size_t kSize = 0x10000;
  std::mt19937 rng(11);
  std::vector<uint8_t> random(kSize);
  for (auto& byte : random) byte = static_cast<uint8_t>(rng());
  // A thousand records of four bytes: 4000 distinct bytes fill a 65536-byte leaf, so each record
  // turns up about 16 times.
  std::vector<uint8_t> set(4 * 1000);
  for (auto& byte : set) byte = static_cast<uint8_t>(rng());
  std::vector<uint8_t> records;
  while (records.size() < kSize) {
    const auto first = set.begin() + static_cast<std::ptrdiff_t>(rng() % 1000 * 4);
    records.insert(records.end(), first, first + 4);
  }
  // The bytes are held by reference, so both vectors must outlive the table.
  struct Case {
    const char* name;
    const std::vector<uint8_t>& bytes;
    uint32_t flags;
    CompressionMode mode;
    bool in_place;
  };
  // The last two rows use the same random bytes as the first. Only the codec or the flag differs,
  // which shows that the early refusal depends on these and not on the content alone.
  const Case cases[] = {
      {"random bytes", random, 0, CompressionMode::Zstd, true},
      {"records of a small set", records, 0, CompressionMode::Zstd, false},
      {"random bytes coded by LZ4", random, 0, CompressionMode::Lz4, false},
      {"random bytes of a state's own object", random, FRAGMENT_FLAG_KEEP_LOCAL, CompressionMode::Zstd, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Fragment header{c.flags, static_cast<uint32_t>(kSize), kSize};
    BusyComputePool busy;
    auto coding = base::spawn(compress_in_pool(header, SharedBytes::copy_of(c.bytes), c.mode));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.in_place ? 5000 : 150);
    while (!coding.is_finished() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(coding.is_finished(), c.in_place) << "finished while every compute thread was held";
    busy.release();
    auto joined = base::block_on(coding.join());
    ASSERT_TRUE(joined.has_value());
    // Only the in-place refusal and the record leaf have their results checked. For the other two
    // rows the test looks only at where the work ran.
    if (c.in_place) {
      ASSERT_FALSE(joined->has_value());
      EXPECT_EQ(error_text(joined->error()), "compression was inefficient");
    } else if (c.bytes == records) {
      ASSERT_TRUE(joined->has_value());
      EXPECT_NE((*joined)->header.flags & FRAGMENT_FLAG_ZSTD, 0u);
    }
  }
}

// Content a reader keeps is decoded into a vector that is not zeroed first: it is handed on only when
// the decoder wrote every byte of it, on the worker and on the pool alike.
TEST(CompressionPool, KeptContentIsHandedOnOnlyWhenDecodedWhole) {
  enum class Change { None, ClaimMore, DamageFrame };
  struct Case {
    size_t size;
    Change change;
    const char* message;  // empty when the decode succeeds
  };
  // The node block is decoded on the calling worker and the threshold size on the pool, so both
  // routes are shown to refuse a frame that yields too little.
  const Case cases[] = {
      {49280, Change::None, ""},
      {kInlineKeptDecompressBelow, Change::None, ""},
      {49280, Change::ClaimMore, "invalid compressed data"},
      {kInlineKeptDecompressBelow, Change::ClaimMore, "invalid compressed data"},
      {49280, Change::DamageFrame, "invalid compressed data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << " bytes, change " << static_cast<int>(c.change));
    const std::vector<uint8_t> bytes = compressible_bytes(c.size);
    const CodedFragment coded = zstd_coded_leaf(bytes);
    Fragment header = coded.header;
    std::vector<uint8_t> payload(coded.payload.data(), coded.payload.data() + coded.payload.size());
    // The frame holds 4096 bytes fewer than claimed, so that much of the vector would never be
    // written. For the node block the claim becomes 53376, still below the threshold, so the route
    // does not change.
    if (c.change == Change::ClaimMore) header.size_content += 4096;
    if (c.change == Change::DamageFrame) payload[0] ^= 0xFF;
    auto result = base::block_on(decompress_in_pool(header, SharedBytes::copy_of(payload), DecodeOutput::Vector));
    if (*c.message == '\0') {
      ASSERT_TRUE(result) << error_text(result.error());
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), result->payload.span().begin(), result->payload.span().end()));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(error_text(result.error()), c.message);
    }
  }
}

}  // namespace
}  // namespace vesk::storage

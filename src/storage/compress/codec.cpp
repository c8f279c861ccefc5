#include "storage/compress/codec.h"

#include <lz4.h>
#include <zstd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "storage/compress/incompressible_check.h"
#include "storage/compress/lz4_library.h"
#include "storage/compress/zstd_context_pool.h"
#include "base/log/log.h"

namespace vesk::storage {
namespace {

constexpr int kDefaultLevel = 6;

// A revision state's own objects (fragment flag 0x10000: node blocks, their names, block lists) are
// mostly hashes and node ids, which zstd's slower levels make hardly smaller than its fast ones:
// sixty node blocks of a 100,000-file tree, about 50 KB each, shrink 1.487 times at level 1 and at
// the first fast level (-1) alike, and 1.493 times at level 6, while one core codes them at 424 MB/s
// at level -1, 240 at level 1 and 68 at level 6. A status writes a hundred of them back with its
// marks, a commit every block it changed. Names, which are text, come out a quarter larger than at
// level 1; they are small beside the blocks and written only when they change. Every level decodes
// alike, so what is stored stays readable by any reader.
constexpr int kStateObjectLevel = -1;

// Codec failures carry one frame at the codec module's fixed position, without a message.
std::unexpected<error_set::Traced<CodecError>> internal(std::string message) {
  return std::unexpected(error_set::new_compression_failure(message));
}

std::unexpected<error_set::Traced<CodecError>> not_supported(std::string message) {
  return std::unexpected(error_set::new_traced<CodecError>(error_set::NotSupported{std::move(message)},
                                                           error_set::kCompressionErrorPosition));
}

// Compressed output is kept only when it is below 95 % of the input.
bool worth_keeping(uint64_t compressed, uint64_t input) { return compressed < input * 95 / 100; }

CodecResult<CodedFragment> kept(const Fragment& header, uint32_t codec_flag, size_t compressed,
                                ByteBuffer&& output) {
  output.set_size(compressed);
  Fragment coded{header.flags | codec_flag, static_cast<uint32_t>(compressed), header.size_content};
  return CodedFragment{coded, SharedBytes::freeze(std::move(output))};
}

CodecResult<CodedFragment> compress_lz4(const Fragment& header, std::span<const uint8_t> source,
                                        ByteBuffer&& output) {
  if (auto loaded = load_lz4_library(); !loaded) return internal(std::move(loaded.error()));
  uint32_t p = header.size_payload;
  int capacity = static_cast<int>(output.capacity() > INT_MAX ? INT_MAX : output.capacity());
  int r = LZ4_compress_default(reinterpret_cast<const char*>(source.data()),
                               reinterpret_cast<char*>(output.data()), static_cast<int>(p), capacity);
  if (r < 1 || static_cast<uint32_t>(r) >= static_cast<uint32_t>(static_cast<uint64_t>(p) * 95 / 100)) {
    return internal("compression was inefficient");
  }
  return kept(header, FRAGMENT_FLAG_LZ4, static_cast<size_t>(r), std::move(output));
}

CodecResult<CodedFragment> compress_zstd(const Fragment& header, std::span<const uint8_t> source,
                                         ByteBuffer&& output) {
  CompressionContext context = take_compression_context();
  if (!context) return internal("failed to allocate zstd context");
  size_t s = static_cast<size_t>(header.size_content);
  const int level = zstd_level_for(header);
  if (shows_incompressible(level, source.first(s), std::span<uint8_t>(output.data(), output.capacity()))) {
    return internal("compression was inefficient");
  }
  size_t r = ZSTD_compressCCtx(context.get(), output.data(), output.capacity(), source.data(), s, level);
  if (ZSTD_isError(r) || !worth_keeping(r, s)) return internal("compression was inefficient");
  return kept(header, FRAGMENT_FLAG_ZSTD, r, std::move(output));
}

// The header of the plain leaf that a compressed one decodes to.
Fragment plain_header(const Fragment& header) {
  const auto s = static_cast<uint32_t>(header.size_content);
  return Fragment{header.flags & FRAGMENT_DECOMPRESSED_MASK, s, header.size_content};
}

// Both decoders write at most `output.size()` bytes and succeed only when they wrote exactly
// size_content.
CodecResult<Fragment> decompress_lz4(const Fragment& header, std::span<const uint8_t> source,
                                     std::span<uint8_t> output) {
  if (auto loaded = load_lz4_library(); !loaded) return internal(std::move(loaded.error()));
  int capacity = static_cast<int>(output.size() > INT_MAX ? INT_MAX : output.size());
  int r = LZ4_decompress_safe(reinterpret_cast<const char*>(source.data()),
                              reinterpret_cast<char*>(output.data()),
                              static_cast<int>(header.size_payload), capacity);
  if (static_cast<uint32_t>(r) != static_cast<uint32_t>(header.size_content)) {
    VESK_LOG_DEBUG("vesk_storage::compress", "LZ4 decompress failed: {}", r);
    return internal("invalid compressed data");
  }
  return plain_header(header);
}

CodecResult<Fragment> decompress_zstd(const Fragment& header, std::span<const uint8_t> source,
                                      std::span<uint8_t> output) {
  DecompressionContext context = take_decompression_context();
  if (!context) return internal("failed to allocate zstd context");
  size_t s = static_cast<size_t>(header.size_content);
  size_t r = ZSTD_decompressDCtx(context.get(), output.data(), s, source.data(), header.size_payload);
  if (ZSTD_isError(r) || r != s) {
    VESK_LOG_DEBUG("vesk_storage::compress", "Zstd decompress failed: {}",
                     static_cast<uint64_t>(r));
    return internal("invalid compressed data");
  }
  return plain_header(header);
}

// Decodes by the header's codec flag into `output`, which holds at least size_content bytes.
CodecResult<Fragment> decompress_checked(const Fragment& header, std::span<const uint8_t> source,
                                         std::span<uint8_t> output) {
  if (header.has(FRAGMENT_FLAG_LZ4)) return decompress_lz4(header, source, output);
  if (header.has(FRAGMENT_FLAG_GAVREL)) {
    return not_supported("encountered an Gavrel compressed fragment but this client was built without Gavrel support");
  }
  if (header.has(FRAGMENT_FLAG_ZSTD)) return decompress_zstd(header, source, output);
  return not_supported("encountered a fragment with an unknown compression algorithm; update the client");
}

// Why `compress` refuses the leaf before any codec sees it; nothing when it takes the leaf on.
std::optional<std::string_view> leaf_refusal(const Fragment& header, std::span<const uint8_t> source) {
  const uint64_t s = header.size_content;
  if (s > FRAGMENT_SIZE_THRESHOLD) return "fragment has invalid sizes";
  if ((header.flags & 0xFF) != 0 || s != header.size_payload) return "fragment incompatible with compression";
  if (source.size() < s) return "fragment has invalid sizes";
  return std::nullopt;
}

bool sizes_fit(const Fragment& header, std::span<const uint8_t> source) {
  return header.size_content <= FRAGMENT_SIZE_THRESHOLD && source.size() >= header.size_payload;
}

}  // namespace

CodecResult<CodedFragment> compress(const Fragment& header, std::span<const uint8_t> source,
                                    CompressionMode mode, ByteBuffer&& output) {
  if (const std::optional<std::string_view> refused = leaf_refusal(header, source)) {
    return internal(std::string(*refused));
  }
  switch (mode) {
    case CompressionMode::Disabled:
      return internal("fragment compression disabled");
    case CompressionMode::Gavrel:
      return not_supported("Gavrel compression requested but this client was built without Gavrel support");
    case CompressionMode::Lz4:
      return compress_lz4(header, source, std::move(output));
    default:
      return compress_zstd(header, source, std::move(output));
  }
}

bool zstd_refuses_at_a_look(const Fragment& header, std::span<const uint8_t> source, CompressionMode mode,
                            std::span<uint8_t> scratch) {
  // The modes `compress` hands to zstd: every one but those its switch takes elsewhere.
  const bool reaches_zstd = mode != CompressionMode::Disabled && mode != CompressionMode::Gavrel &&
                            mode != CompressionMode::Lz4;
  if (!reaches_zstd || leaf_refusal(header, source)) return false;
  return shows_incompressible(zstd_level_for(header), source.first(header.size_content), scratch);
}

CodecResult<CodedFragment> decompress_fragment(const Fragment& header, std::span<const uint8_t> source,
                                               ByteBuffer&& output) {
  if (!sizes_fit(header, source) || output.capacity() < header.size_content) {
    return internal("fragment has invalid sizes");
  }
  VESK_TRY(plain, decompress_checked(header, source, std::span<uint8_t>(output.data(), output.capacity())));
  output.set_size(static_cast<size_t>(header.size_content));
  return CodedFragment{plain, SharedBytes::freeze(std::move(output))};
}

CodecResult<Fragment> decompress_into(const Fragment& header, std::span<const uint8_t> source,
                                      std::span<uint8_t> output) {
  if (!sizes_fit(header, source) || output.size() != header.size_content) {
    return internal("fragment has invalid sizes");
  }
  return decompress_checked(header, source, output);
}

uint64_t compress_bound(uint32_t size, CompressionMode mode) {
  switch (mode) {
    case CompressionMode::Disabled:
    case CompressionMode::Gavrel:
      return 0;
    case CompressionMode::Lz4:
      return static_cast<uint64_t>(static_cast<int64_t>(LZ4_COMPRESSBOUND(static_cast<int>(size))));
    default:
      return ZSTD_compressBound(size);
  }
}

int parse_compression_level(const char* value) {
  if (value == nullptr) return kDefaultLevel;
  const char* digits = value;
  bool negative = false;
  if (*digits == '+' || *digits == '-') negative = *digits++ == '-';
  if (*digits == '\0') return kDefaultLevel;
  int64_t level = 0;
  for (const char* c = digits; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return kDefaultLevel;
    level = level * 10 + (*c - '0');
    if (level > INT32_MAX) return kDefaultLevel;
  }
  if (negative || level < 1 || level > 22) return kDefaultLevel;
  return static_cast<int>(level);
}

int zstd_level_for(const Fragment& header) {
  return header.has(FRAGMENT_FLAG_KEEP_LOCAL) ? kStateObjectLevel : compression_level();
}

int compression_level() {
  static const int level = parse_compression_level(std::getenv("VESK_COMPRESSION_LEVEL"));
  return level;
}

}  // namespace vesk::storage

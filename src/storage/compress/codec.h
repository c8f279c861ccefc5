// One-shot compression and decompression of single leaf fragments with zstd or LZ4. A compressed
// result is kept only when it is below 95 % of the content. Synchronous; safe on any thread at once.
#pragma once

#include <cstdint>
#include <span>

#include "error_set/storage_errors.h"
#include "error_set/traced.h"
#include "storage/fragment/fragment.h"
#include "storage/fragment/shared_bytes.h"

namespace vesk::storage {

// The codec functions' error set: `NotSupported` for a codec this build cannot run, else `Internal`.
using CodecError = error_set::CompressionError;
template <class T>
using CodecResult = Result<T, CodecError>;

enum class CompressionMode : uint32_t { Zstd = 0, Disabled = 1, Lz4 = 2, Gavrel = 3 };

struct CodedFragment {
  Fragment header;
  SharedBytes payload;
};

// Compresses the first size_content bytes of `source` into `output`, whose capacity should be
// compress_bound(size_payload, mode).
CodecResult<CodedFragment> compress(const Fragment& header, std::span<const uint8_t> source,
                                    CompressionMode mode, ByteBuffer&& output);

// Decompresses a compressed leaf into `output`, whose capacity must be at least size_content.
CodecResult<CodedFragment> decompress_fragment(const Fragment& header, std::span<const uint8_t> source,
                                               ByteBuffer&& output);

// Decompresses a compressed leaf into the caller's `output`, which must hold exactly size_content
// bytes: the content then lands where it is kept, without a buffer of its own in between. Gives the
// header of the plain leaf. Nothing is written outside `output`; on a failure its bytes are undefined.
CodecResult<Fragment> decompress_into(const Fragment& header, std::span<const uint8_t> source,
                                      std::span<uint8_t> output);

uint64_t compress_bound(uint32_t size, CompressionMode mode);

// Whether `compress` with `mode` would reach zstd and give "compression was inefficient" through
// its quick look at the leaf (incompressible_check.h), which runs here: a caller about to hand the
// leaf to another thread learns that nothing is to be done without the hand-off. `scratch` holds at
// least the leaf's size less one byte; what is left in it is undefined.
bool zstd_refuses_at_a_look(const Fragment& header, std::span<const uint8_t> source, CompressionMode mode,
                            std::span<uint8_t> scratch);

// The zstd level a leaf is compressed at: zstd's fastest for a revision state's own objects (flag
// 0x10000), which slower levels make no smaller; the process level for all other content.
int zstd_level_for(const Fragment& header);
// The process zstd level: VESK_COMPRESSION_LEVEL when it reads as 1..=22, else 6; read once.
int compression_level();
// The level a value of VESK_COMPRESSION_LEVEL selects (null for unset).
int parse_compression_level(const char* value);

}  // namespace vesk::storage

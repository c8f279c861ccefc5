// Compression and decompression of one fragment from an asynchronous task: small jobs run on the
// calling task, larger ones on the compute pool while the task waits without blocking its thread.
// Compression holds a compression permit when a compress task limit is configured.
#pragma once

#include "storage/compress/codec.h"
#include "storage/concurrency/async.h"

namespace vesk::storage {

// Payloads below this many bytes compress on the calling task.
inline constexpr uint32_t kInlineCompressBelow = 4096;
// Content below this many bytes decompresses on the calling task.
inline constexpr uint64_t kInlineDecompressBelow = 0x8000;
// The same for content a reader keeps (`DecodeOutput::Vector`), such as a state's blocks of about
// 48 KiB: one decodes in less processor time than its hop to the compute pool and back costs.
inline constexpr uint64_t kInlineKeptDecompressBelow = 0x10000;

enum class CompressionJobKind : uint32_t { Compress = 0, Decompress = 1 };

// One job as the compute pool runs it: encodes the first size_payload bytes of `source` with `mode`,
// or decodes `source` by the header's flags (the mode is then ignored).
CodecResult<CodedFragment> compression_pool_job(CompressionJobKind kind, CompressionMode mode,
                                                const Fragment& header, const SharedBytes& source,
                                                ByteBuffer&& output);

// Where decompressed content lands: a buffer of the codec's own, or a vector that a reader keeping
// the bytes takes over whole (`SharedBytes::take_vector`) instead of copying them out.
enum class DecodeOutput : uint32_t { Buffer = 0, Vector = 1 };

Task<CodecResult<CodedFragment>> compress_in_pool(Fragment header, SharedBytes payload, CompressionMode mode);
Task<CodecResult<CodedFragment>> decompress_in_pool(Fragment header, SharedBytes payload,
                                                    DecodeOutput output = DecodeOutput::Buffer);

}  // namespace vesk::storage

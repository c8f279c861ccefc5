#include "storage/compress/compression_pool.h"

#include "base/growvec/unfilled_bytes.h"
#include "storage/concurrency/permits.h"

namespace vesk::storage {
namespace {

// The compute job ended without answering: its channel closed.
CodecResult<CodedFragment> pool_failure(std::source_location loc = std::source_location::current()) {
  return std::unexpected(error_set::trace_error_with_message<CodecError>(error_set::StringError("channel closed"),
                                                                         "compression pool failure", loc));
}

Task<CodecResult<CodedFragment>> run_job(CompressionJobKind kind, CompressionMode mode, Fragment header,
                                         SharedBytes source, ByteBuffer output) {
  auto job = [kind, mode, header, source = std::move(source), output = std::move(output)]() mutable {
    return compression_pool_job(kind, mode, header, source, std::move(output));
  };
  auto answer = co_await run_compute(std::move(job));
  if (!answer) co_return pool_failure();
  co_return std::move(*answer);
}

// Decodes into a vector of exactly the content's size, which the answer's payload then holds. The
// vector is not zeroed first: the decoder fails unless it wrote every byte of it.
CodecResult<CodedFragment> decompress_to_vector(const Fragment& header, const SharedBytes& source) {
  base::TrackedVector<uint8_t> output = base::unfilled_bytes(static_cast<size_t>(header.size_content));
  VESK_TRY(plain, decompress_into(header, source, output));
  return CodedFragment{plain, SharedBytes::of_vector(std::move(output))};
}

Task<CodecResult<CodedFragment>> decompress_in_pool_to_vector(Fragment header, SharedBytes payload) {
  if (header.size_content < kInlineKeptDecompressBelow) {
    auto result = decompress_to_vector(header, payload);
    payload = SharedBytes();
    co_return result;
  }
  auto job = [header, source = std::move(payload)] { return decompress_to_vector(header, source); };
  auto answer = co_await run_compute(std::move(job));
  if (!answer) co_return pool_failure();
  co_return std::move(*answer);
}

}  // namespace

CodecResult<CodedFragment> compression_pool_job(CompressionJobKind kind, CompressionMode mode,
                                                const Fragment& header, const SharedBytes& source,
                                                ByteBuffer&& output) {
  if (kind == CompressionJobKind::Decompress) return decompress_fragment(header, source, std::move(output));
  return compress(header, source.span().first(std::min<size_t>(source.size(), header.size_payload)), mode,
                  std::move(output));
}

Task<CodecResult<CodedFragment>> compress_in_pool(Fragment header, SharedBytes payload, CompressionMode mode) {
  std::optional<CompressPermit> permit = co_await acquire_compress_permit();
  ByteBuffer output(static_cast<size_t>(compress_bound(header.size_payload, mode)));
  if (header.size_payload < kInlineCompressBelow) {
    co_return compression_pool_job(CompressionJobKind::Compress, mode, header, payload, std::move(output));
  }
  // Content such as compressed or random data shows at a look that it stays as it is: the look
  // (zstd's fastest level, a small part of what the level's own pass costs) runs here, so that
  // such a leaf, the whole of a large file of it, does not wait for the compute pool behind the
  // leaves being compressed there, only to learn the same.
  if (zstd_refuses_at_a_look(header, payload.span(), mode, std::span<uint8_t>(output.data(), output.capacity()))) {
    co_return std::unexpected(error_set::new_compression_failure("compression was inefficient"));
  }
  co_return co_await run_job(CompressionJobKind::Compress, mode, header, std::move(payload), std::move(output));
}

Task<CodecResult<CodedFragment>> decompress_in_pool(Fragment header, SharedBytes payload, DecodeOutput output_kind) {
  // Checked before anything of that size is allocated.
  if (header.size_content > FRAGMENT_SIZE_THRESHOLD) {
    co_return std::unexpected(error_set::new_compression_failure("fragment has invalid sizes"));
  }
  if (output_kind == DecodeOutput::Vector) {
    co_return co_await decompress_in_pool_to_vector(header, std::move(payload));
  }
  ByteBuffer output(static_cast<size_t>(header.size_content));
  if (header.size_content < kInlineDecompressBelow) {
    auto result = decompress_fragment(header, payload, std::move(output));
    payload = SharedBytes();
    co_return result;
  }
  co_return co_await run_job(CompressionJobKind::Decompress, CompressionMode::Zstd, header, std::move(payload),
                             std::move(output));
}

}  // namespace vesk::storage

#include "storage/write/fragment_engine.h"

#include "base/runtime/join_set.h"
#include "storage/fragment/content_address.h"
#include "storage/fragment/fragment_list.h"

namespace vesk::storage {
namespace {

struct StoredChunk {
  size_t index = 0;
  uint64_t offset = 0;
  AddressWithId address;
};

struct ChunkJob {
  size_t index = 0;
  uint64_t offset = 0;
  SharedBytes chunk;
  Fragment header;
};

// What one chunk becomes: its own copy when asked for (taken only once the memory permit is held, so
// that copies never exceed the budget), its address, and its stored fragment.
Task<StorageResult<StoredChunk>> store_chunk(const ContentToStore& input, ChunkJob job) {
  base::Id16 id = input.id;
  if (input.hash_only) co_return StoredChunk{job.index, job.offset, {content_address(job.chunk), id}};
  std::optional<MemoryPermit> permit = co_await acquire_memory_permit(job.chunk.size());
  SharedBytes payload = input.options.copy_chunks ? SharedBytes::copy_of(job.chunk) : std::move(job.chunk);
  AddressWithId address{content_address(payload), id};
  FragmentToStore fragment{input.store,  std::move(payload), input.partition, address, job.header, std::move(permit),
                           input.remote, input.tracker,       input.options.header_bit16 != 0};
  auto stored = co_await store_fragment(std::move(fragment));
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  co_return StoredChunk{job.index, job.offset, stored->address};
}

// The whole content is one chunk: it is stored (or hashed) as a plain fragment.
Task<StorageResult<StoredFragmentResult>> store_single(const ContentToStore& input, ChunkJob job) {
  if (input.hash_only) {
    co_return StoredFragmentResult{{content_address(job.chunk), input.id}, job.header, false};
  }
  std::optional<MemoryPermit> permit = co_await acquire_memory_permit(job.chunk.size());
  SharedBytes payload = input.options.copy_chunks ? SharedBytes::copy_of(job.chunk) : std::move(job.chunk);
  AddressWithId address{content_address(payload), input.id};
  FragmentToStore fragment{input.store,  std::move(payload), input.partition, address, job.header, std::move(permit),
                           input.remote, input.tracker,       input.options.header_bit16 != 0};
  co_return co_await store_fragment(std::move(fragment));
}

Task<StorageResult<StoredChunk>> chunk_task(ContentToStore input, ChunkJob job) {
  co_return co_await store_chunk(input, std::move(job));
}

Task<std::optional<uint64_t>> next_chunk_end(const ContentToStore& input, uint64_t offset) {
  uint64_t length = input.content.size();
  uint64_t fixed = input.options.fixed_size_chunk;
  if (fixed != 0) co_return offset + std::min(length - offset, fixed);
  auto job = [content = input.content, offset, remaining = length - offset] {
    return find_chunk_boundary_job(FastCdc(), content, offset, remaining);
  };
  auto boundary = co_await run_compute(std::move(job));
  if (!boundary) co_return std::nullopt;
  co_return boundary->end;
}

}  // namespace

ChunkBoundary find_chunk_boundary_job(const FastCdc& chunker, const SharedBytes& content, uint64_t start,
                                      uint64_t remaining) {
  ChunkCut cut = chunker.cut(content.span().subspan(start, remaining));
  return ChunkBoundary{cut.hash, start + cut.length};
}

Task<StorageResult<StoredFragmentResult>> run_fragment_engine(ContentToStore input) {
  const uint64_t length = input.content.size();
  const uint32_t flags = input.options.header_flags();
  base::JoinSet<StorageResult<StoredChunk>> tasks;
  size_t count = 0;
  for (uint64_t offset = 0; offset < length; ++count) {
    auto end = co_await next_chunk_end(input, offset);
    if (!end) co_return std::unexpected(storage_internal_with_context("chunk boundary job failed", "chunker task failed"));
    uint64_t size = *end - offset;
    ChunkJob job{count, offset, input.content.slice(offset, size), Fragment{flags, static_cast<uint32_t>(size), size}};
    if (offset == 0 && *end == length) co_return co_await store_single(input, std::move(job));
    tasks.spawn(chunk_task(input, std::move(job)));
    offset = *end;
  }
  input.content = SharedBytes();

  ByteBuffer list = ByteBuffer::zeroed(count * kFragmentReferenceBytes);
  std::optional<TracedStorageError> first_error;
  while (auto joined = co_await tasks.join_next()) {
    if (!joined->has_value()) {
      if (!first_error) first_error = storage_internal_with_context("task join failed", "task failure");
      continue;
    }
    auto& chunk = **joined;
    if (!chunk) {
      if (!first_error) first_error = std::move(chunk.error());
      continue;
    }
    write_fragment_list_entry(list.span(), chunk->index, FragmentReference{chunk->address.address, chunk->offset});
  }
  if (first_error) co_return std::unexpected(std::move(*first_error));
  FragmentListToStore root{input.store,   input.partition, input.id,     SharedBytes::freeze(std::move(list)), length,
                           input.options, input.hash_only, input.remote, input.tracker};
  co_return co_await store_fragment_list(std::move(root));
}

}  // namespace vesk::storage

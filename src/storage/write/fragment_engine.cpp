#include "storage/write/fragment_engine.h"

#include <atomic>
#include <mutex>

#include "base/runtime/join_set.h"
#include "storage/chunk/cut_chain.h"
#include "storage/fragment/content_address.h"
#include "storage/fragment/fragment_list.h"
#include "storage/write/hash_segments.h"

namespace vesk::storage {
namespace {

// Chunks stored at once by one run; each also holds memory permits for its payload.
constexpr size_t kStoreLanes = 64;
// Bytes of chunks one hash-only compute job addresses.
constexpr uint64_t kHashBatchBytes = uint64_t{4} << 20;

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

// What the tasks of one run share: the chunk ends, the list they fill at their own indices, the
// next chunk to take and the first error by completion.
struct RunState {
  ContentToStore input;
  std::vector<uint64_t> ends;
  ByteBuffer list;
  std::atomic<size_t> next{0};
  std::mutex error_lock;
  std::optional<TracedStorageError> first_error;

  uint64_t offset_of(size_t index) const { return index == 0 ? 0 : ends[index - 1]; }
  ChunkJob job(size_t index) const {
    uint64_t offset = offset_of(index);
    uint64_t size = ends[index] - offset;
    Fragment header{input.options.header_flags(), static_cast<uint32_t>(size), size};
    return ChunkJob{index, offset, input.content.slice(offset, size), header};
  }
  void record(size_t index, const AddressWithId& address) {
    write_fragment_list_entry(list.span(), index, FragmentReference{address.address, offset_of(index)});
  }
  void fail(TracedStorageError error) {
    std::lock_guard guard(error_lock);
    if (!first_error) first_error = std::move(error);
  }
};

// What one chunk becomes: its own copy when asked for (taken only once the memory permit is held, so
// that copies never exceed the budget), its address, and its stored fragment.
Task<StorageResult<StoredChunk>> store_chunk(const ContentToStore& input, ChunkJob job) {
  std::optional<MemoryPermit> permit = co_await acquire_memory_permit(job.chunk.size());
  SharedBytes payload = input.options.copy_chunks ? SharedBytes::copy_of(job.chunk) : std::move(job.chunk);
  AddressWithId address{content_address(payload), input.id};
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

// One of the run's store lanes: takes the next chunk until none is left; a failed chunk is recorded
// and the lane goes on, so that every chunk is attempted.
Task<void> store_lane(std::shared_ptr<RunState> state) {
  for (size_t index = state->next++; index < state->ends.size(); index = state->next++) {
    auto stored = co_await store_chunk(state->input, state->job(index));
    if (stored) {
      state->record(stored->index, stored->address);
    } else {
      state->fail(std::move(stored.error()));
    }
  }
}

// Addresses the chunks [first, last) of content that is in memory, on the compute pool.
Task<void> hash_batch(std::shared_ptr<RunState> state, size_t first, size_t last) {
  auto job = [&state, first, last] {
    for (size_t index = first; index < last; ++index) {
      const uint64_t offset = state->offset_of(index);
      SharedBytes chunk = state->input.content.slice(offset, state->ends[index] - offset);
      state->record(index, {content_address(chunk), state->input.id});
    }
    return true;
  };
  auto done = co_await run_compute(std::move(job));
  if (!done) state->fail(storage_internal_with_context("chunk hash job failed", "task failure"));
}

Task<void> join_chunk_tasks(base::JoinSet<void>& tasks, RunState& state) {
  while (auto joined = co_await tasks.join_next()) {
    if (!joined->has_value()) state.fail(storage_internal_with_context("task join failed", "task failure"));
  }
}

Task<void> store_chunks(std::shared_ptr<RunState> state) {
  base::JoinSet<void> tasks;
  for (size_t lane = 0; lane < std::min(kStoreLanes, state->ends.size()); ++lane) tasks.spawn(store_lane(state));
  co_await join_chunk_tasks(tasks, *state);
}

// Hash-only runs over content in memory address their chunks in batches of kHashBatchBytes.
Task<void> hash_chunks(std::shared_ptr<RunState> state) {
  base::JoinSet<void> tasks;
  for (size_t first = 0; first < state->ends.size();) {
    size_t last = first + 1;
    while (last < state->ends.size() && state->ends[last] - state->offset_of(first) <= kHashBatchBytes) ++last;
    tasks.spawn(hash_batch(state, first, last));
    first = last;
  }
  co_await join_chunk_tasks(tasks, *state);
}

std::vector<uint64_t> fixed_chunk_ends(uint64_t length, uint64_t fixed) {
  std::vector<uint64_t> ends;
  for (uint64_t offset = 0; offset < length; offset = ends.back()) ends.push_back(offset + std::min(length - offset, fixed));
  return ends;
}

std::vector<uint64_t> sequential_chunk_ends(const SharedBytes& content) {
  std::vector<uint64_t> ends;
  for (uint64_t offset = 0; offset < content.size(); offset = ends.back()) {
    ends.push_back(find_chunk_boundary_job(FastCdc(), content, offset, content.size() - offset).end);
  }
  return ends;
}

// A segment's chain reaches one largest chunk past it, so that the segments are resolved one by one.
uint64_t chain_end(const SharedBytes& content, uint64_t begin) {
  return std::min<uint64_t>(content.size(), begin + kCutSegmentBytes + FastCdc::kMaxSize);
}

Task<std::optional<SegmentCuts>> chain_on_compute(SharedBytes content, uint64_t begin) {
  auto job = [&content, begin] { return chain_segment(ContentView::whole(content), begin, chain_end(content, begin)); };
  co_return co_await run_compute(std::move(job));
}

// Content-defined chunk ends: found in one compute job for content of one segment, otherwise with
// every segment chained in parallel and the chains resolved in order.
Task<std::optional<std::vector<uint64_t>>> content_defined_ends(const SharedBytes& content) {
  if (content.size() <= kCutSegmentBytes) {
    co_return co_await run_compute([&content] { return sequential_chunk_ends(content); });
  }
  base::JoinSet<std::optional<SegmentCuts>> tasks;
  for (uint64_t begin = 0; begin < content.size(); begin += kCutSegmentBytes) {
    tasks.spawn(chain_on_compute(content, begin));
  }
  std::vector<SegmentCuts> segments((content.size() + kCutSegmentBytes - 1) / kCutSegmentBytes);
  bool complete = true;
  while (auto joined = co_await tasks.join_next()) {
    if (!joined->has_value() || !**joined) {
      complete = false;
      continue;
    }
    SegmentCuts& found = ***joined;
    segments[found.begin / kCutSegmentBytes] = std::move(found);
  }
  if (!complete) co_return std::nullopt;
  auto resolve = [&content, &segments] {
    std::vector<uint64_t> ends;
    ends.reserve(content.size() / FastCdc::kAverageSize + 1);
    uint64_t next = 0;
    for (const SegmentCuts& segment : segments) {
      next = resolve_segment(ContentView::whole(content), segment, next, segment.begin + kCutSegmentBytes, ends).next;
    }
    return ends;
  };
  co_return co_await run_compute(std::move(resolve));
}

TracedStorageError load_failure() { return storage_internal_with_context("segment load failed", "content load failed"); }

TracedStorageError chunker_failure() { return storage_internal_with_context("chunk boundary job failed", "chunker task failed"); }

Task<std::optional<std::vector<uint64_t>>> chunk_ends(const ContentToStore& input) {
  if (input.options.fixed_size_chunk != 0) co_return fixed_chunk_ends(input.content.size(), input.options.fixed_size_chunk);
  co_return co_await content_defined_ends(input.content);
}

}  // namespace

ChunkBoundary find_chunk_boundary_job(const FastCdc& chunker, const SharedBytes& content, uint64_t start,
                                      uint64_t remaining) {
  ChunkCut cut = chunker.cut(content.span().subspan(start, remaining));
  return ChunkBoundary{cut.hash, start + cut.length};
}

Task<std::optional<SharedBytes>> read_whole(const ContentReader& reader) {
  auto buffer = std::make_shared<ByteBuffer>(static_cast<size_t>(reader.length));
  buffer->set_size(static_cast<size_t>(reader.length));
  std::error_code failure = co_await reader.read(0, buffer->span());
  if (failure) co_return std::nullopt;
  co_return SharedBytes::freeze(std::move(*buffer));
}

// The fragment list of content of several segments, addressed without storing its chunks.
Task<StorageResult<ByteBuffer>> hash_segmented(const ContentToStore& input) {
  SegmentedContent content{input.reader ? SharedBytes() : input.content, input.reader};
  auto list = co_await hash_segmented_content(std::move(content));
  if (list) co_return std::move(*list);
  co_return std::unexpected(list.error() == SegmentedHashFailure::kReadFailed ? load_failure() : chunker_failure());
}

Task<StorageResult<StoredFragmentResult>> run_fragment_engine(ContentToStore input) {
  const uint64_t length = input.reader ? input.reader.length : input.content.size();
  auto state = std::make_shared<RunState>();
  state->input = std::move(input);
  if (state->input.hash_only && state->input.options.fixed_size_chunk == 0 && length > kCutSegmentBytes) {
    auto list = co_await hash_segmented(state->input);
    if (!list) co_return std::unexpected(std::move(list.error()));
    state->list = std::move(*list);
  } else {
    if (state->input.reader) {
      auto content = co_await read_whole(state->input.reader);
      if (!content) co_return std::unexpected(load_failure());
      state->input.content = std::move(*content);
      state->input.reader = ContentReader();
    }
    auto ends = co_await chunk_ends(state->input);
    if (!ends) co_return std::unexpected(chunker_failure());
    state->ends = std::move(*ends);
    if (state->ends.size() == 1) co_return co_await store_single(state->input, state->job(0));
    state->list = ByteBuffer::zeroed(state->ends.size() * kFragmentReferenceBytes);
    if (state->input.hash_only) {
      co_await hash_chunks(state);
    } else {
      co_await store_chunks(state);
    }
  }
  if (state->first_error) co_return std::unexpected(std::move(*state->first_error));
  ContentToStore& run = state->input;
  run.content = SharedBytes();
  FragmentListToStore root{run.store,   run.partition, run.id,     SharedBytes::freeze(std::move(state->list)), length,
                           run.options, run.hash_only, run.remote, run.tracker};
  co_return co_await store_fragment_list(std::move(root));
}

}  // namespace vesk::storage

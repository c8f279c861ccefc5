#include "storage/write/fragment_engine.h"

#include <atomic>
#include <mutex>

#include "base/runtime/join_set.h"
#include "storage/chunk/cut_candidates.h"
#include "storage/fragment/content_address.h"
#include "storage/fragment/fragment_list.h"
#include "storage/write/load_file.h"

namespace vesk::storage {
namespace {

// Chunks a run over content of one segment stores at once, and chunks of one segment that a run over
// larger content stores at once (it stores several segments at a time); each chunk also holds
// memory permits for its payload.
constexpr size_t kStoreLanes = 64;
constexpr size_t kSegmentStoreLanes = 4;
// Bytes of chunks one hash-only compute job addresses.
constexpr uint64_t kHashBatchBytes = uint64_t{4} << 20;

// What the tasks of one run share: the input and the first error by completion.
struct RunState {
  ContentToStore input;
  std::mutex error_lock;
  std::optional<TracedStorageError> first_error;

  void fail(TracedStorageError error) {
    std::lock_guard guard(error_lock);
    if (!first_error) first_error = std::move(error);
  }
};

Fragment chunk_header(const FragmentWriteOptions& options, uint64_t size) {
  return Fragment{options.header_flags(), static_cast<uint32_t>(size), size};
}

// What one chunk becomes: its own copy when asked for (taken only once the memory permit is held, so
// that copies never exceed the budget), its address, and its stored fragment.
Task<StorageResult<StoredFragmentResult>> store_chunk(const ContentToStore& input, SharedBytes chunk) {
  const Fragment header = chunk_header(input.options, chunk.size());
  std::optional<MemoryPermit> permit = co_await acquire_memory_permit(chunk.size());
  SharedBytes payload = input.options.copy_chunks ? SharedBytes::copy_of(chunk) : std::move(chunk);
  AddressWithId address{content_address(payload), input.id};
  FragmentToStore fragment{input.store,  std::move(payload), input.partition, address, header, std::move(permit),
                           input.remote, input.tracker,       input.options.header_bit16 != 0};
  co_return co_await store_fragment(std::move(fragment));
}

// The whole content is one chunk: it is stored (or hashed) as a plain fragment.
Task<StorageResult<StoredFragmentResult>> store_single(const ContentToStore& input) {
  if (input.hash_only) {
    const Fragment header = chunk_header(input.options, input.content.size());
    co_return StoredFragmentResult{{content_address(input.content), input.id}, header, false};
  }
  SharedBytes content = input.content;
  co_return co_await store_chunk(input, std::move(content));
}

// The chunks of `chunks` a set of lanes stores, taken in order by whichever lane is free.
struct LaneWork {
  LaneWork(std::shared_ptr<RunState> state, std::shared_ptr<ChunkList> list, ResolvedChunks chunks)
      : state(std::move(state)), list(std::move(list)), chunks(std::move(chunks)), next(this->chunks.first) {}

  std::shared_ptr<RunState> state;
  std::shared_ptr<ChunkList> list;
  ResolvedChunks chunks;
  std::atomic<size_t> next;
};

// One store lane: takes the next chunk until none is left; a failed chunk is recorded and the lane
// goes on, so that every chunk is attempted.
Task<void> store_lane(std::shared_ptr<LaneWork> work) {
  for (size_t index = work->next++; index < work->chunks.last; index = work->next++) {
    auto stored = co_await store_chunk(work->state->input, work->chunks.chunk(*work->list, index));
    if (stored) {
      work->list->record(index, stored->address.address);
    } else {
      work->state->fail(std::move(stored.error()));
    }
  }
}

// Addresses the chunks [first, last) of `chunks` on the compute pool.
Task<void> hash_batch(std::shared_ptr<RunState> state, std::shared_ptr<ChunkList> list, ResolvedChunks chunks,
                      size_t first, size_t last) {
  auto job = [&list, &chunks, first, last] {
    for (size_t index = first; index < last; ++index) list->record(index, content_address(chunks.chunk(*list, index)));
    return true;
  };
  auto done = co_await run_compute(std::move(job));
  if (!done) state->fail(storage_internal_with_context("chunk hash job failed", "task failure"));
}

Task<void> join_chunk_tasks(base::JoinSet<void>& tasks, RunState& state) {
  while (auto joined = co_await tasks.join_next()) {
    if (!joined->has_value()) state.fail(storage_join_failure(joined->error(), "task failure"));
  }
}

Task<void> store_chunks(std::shared_ptr<RunState> state, std::shared_ptr<ChunkList> list, ResolvedChunks chunks,
                        size_t lanes) {
  auto work = std::make_shared<LaneWork>(std::move(state), std::move(list), std::move(chunks));
  base::JoinSet<void> tasks;
  for (size_t lane = 0; lane < std::min(lanes, work->chunks.last - work->chunks.first); ++lane) {
    tasks.spawn(store_lane(work));
  }
  co_await join_chunk_tasks(tasks, *work->state);
}

// Hash-only runs address the chunks that have no list entry yet in batches of kHashBatchBytes.
Task<void> hash_chunks(std::shared_ptr<RunState> state, std::shared_ptr<ChunkList> list, ResolvedChunks chunks) {
  base::JoinSet<void> tasks;
  for (size_t first = chunks.first; first < chunks.addressed;) {
    size_t last = first + 1;
    while (last < chunks.addressed && list->end_of(last) - list->offset_of(first) <= kHashBatchBytes) ++last;
    tasks.spawn(hash_batch(state, list, chunks, first, last));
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

TracedStorageError load_failure() { return storage_internal_with_context("segment load failed", "content load failed"); }

TracedStorageError chunker_failure() { return storage_internal_with_context("chunk boundary job failed", "chunker task failed"); }

// The run's last step: the fragment list of all chunks, stored (or addressed), unless a chunk failed.
Task<StorageResult<StoredFragmentResult>> store_root_list(std::shared_ptr<RunState> state, ByteBuffer list,
                                                          uint64_t length) {
  if (state->first_error) co_return std::unexpected(std::move(*state->first_error));
  ContentToStore& run = state->input;
  run.content = SharedBytes();
  FragmentListToStore root{run.store,   run.partition, run.id,     SharedBytes::freeze(std::move(list)), length,
                           run.options, run.hash_only, run.remote, run.tracker};
  co_return co_await store_fragment_list(std::move(root));
}

// Content of more than one segment, cut segment by segment, its chunks stored (or addressed) as
// each segment's cuts become known.
Task<StorageResult<StoredFragmentResult>> run_segmented_content(std::shared_ptr<RunState> state, uint64_t length) {
  const ContentToStore& input = state->input;
  SegmentedRun run{SegmentedContent{input.reader ? SharedBytes() : input.content, input.reader}, {}};
  if (!input.hash_only) {
    run.consume = [state](std::shared_ptr<ChunkList> list, ResolvedChunks chunks) {
      return store_chunks(state, std::move(list), std::move(chunks), kSegmentStoreLanes);
    };
  }
  auto list = co_await run_segmented(std::move(run));
  if (!list) {
    co_return std::unexpected(list.error() == SegmentedRunFailure::kReadFailed ? load_failure() : chunker_failure());
  }
  co_return co_await store_root_list(std::move(state), std::move(*list), length);
}

// Content of at most one segment, or cut into fixed-size chunks: the cuts are found first, in one
// compute job, and then every chunk is stored (or addressed).
Task<StorageResult<StoredFragmentResult>> run_whole_content(std::shared_ptr<RunState> state) {
  ContentToStore& input = state->input;
  if (input.reader) {
    auto content = co_await read_all(input.reader);
    if (!content) co_return std::unexpected(load_failure());
    input.content = std::move(*content);
    input.reader = ContentReader();
  }
  const uint64_t fixed = input.options.fixed_size_chunk;
  auto cut = [&input, fixed] {
    return fixed != 0 ? fixed_chunk_ends(input.content.size(), fixed) : sequential_chunk_ends(input.content);
  };
  auto ends = co_await run_compute(std::move(cut));
  if (!ends) co_return std::unexpected(chunker_failure());
  if (ends->size() == 1) co_return co_await store_single(input);
  auto list = std::make_shared<ChunkList>(ends->size());
  for (size_t i = 0; i < ends->size(); ++i) list->set_end(i, (*ends)[i]);
  ResolvedChunks all{input.content, 0, 0, ends->size(), ends->size()};
  if (input.hash_only) {
    co_await hash_chunks(state, list, std::move(all));
  } else {
    co_await store_chunks(state, list, std::move(all), kStoreLanes);
  }
  const uint64_t length = input.content.size();
  co_return co_await store_root_list(std::move(state), list->take_list(ends->size()), length);
}

}  // namespace

ChunkBoundary find_chunk_boundary_job(const FastCdc& chunker, const SharedBytes& content, uint64_t start,
                                      uint64_t remaining) {
  ChunkCut cut = chunker.cut(content.span().subspan(start, remaining));
  return ChunkBoundary{cut.hash, start + cut.length};
}

Task<StorageResult<StoredFragmentResult>> run_fragment_engine(ContentToStore input) {
  const uint64_t length = input.reader ? input.reader.length : input.content.size();
  auto state = std::make_shared<RunState>();
  state->input = std::move(input);
  if (state->input.options.fixed_size_chunk == 0 && length > kCutSegmentBytes) {
    co_return co_await run_segmented_content(std::move(state), length);
  }
  co_return co_await run_whole_content(std::move(state));
}

}  // namespace vesk::storage

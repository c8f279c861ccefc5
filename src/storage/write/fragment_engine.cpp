#include "storage/write/fragment_engine.h"

#include <atomic>
#include <mutex>

#include "base/runtime/join_set.h"
#include "storage/chunk/cut_chain.h"
#include "storage/fragment/content_address.h"
#include "storage/fragment/fragment_list.h"

namespace vesk::storage {
namespace {

// Chunks stored at once by one run; each also holds memory permits for its payload.
constexpr size_t kStoreLanes = 64;
// Bytes of chunks one hash-only compute job addresses.
constexpr uint64_t kHashBatchBytes = uint64_t{4} << 20;

// Segments a hash-only run chains at once: enough to keep the compute pool busy beside its hashing.
size_t chain_window() { return static_cast<size_t>(base::compute_thread_count()) + 1; }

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

// A stretch of the content that a hash-only run cuts at once, starting at a chunk start: `bytes`
// hold the content from `base` on, at `buffer_offset` in the run's buffer. Only chunks whose cut
// reads nothing past `chained_end` (relative to `base`) are resolved in it, so that each cut is the
// one the whole content gives; a window that does not hold the content's end stops one maximal
// chunk before its end for that reason.
struct Window {
  SharedBytes bytes;
  uint64_t base = 0;
  uint64_t chained_end = 0;
  uint64_t buffer_offset = 0;
};

// The window starting at `base`: all the content when it is in memory or the loader's buffer holds
// it, otherwise what one half of the buffer holds of it, the halves taken in turn so that one is
// loaded and cut while the chunks of the other are still hashed.
Window window_at(const ContentToStore& input, uint64_t base, uint64_t length, size_t turn) {
  if (!input.load_segment || length <= input.content.size()) {
    return Window{input.content.slice(base, length - base), base, length - base, base};
  }
  const uint64_t half = input.content.size() / 2;
  const uint64_t offset = turn % 2 * half;
  const uint64_t size = std::min(half, length - base);
  const bool last = base + size == length;
  return Window{input.content.slice(offset, size), base, last ? size : size - FastCdc::kMaxSize, offset};
}

// Addresses the chunks [first, last), which lie in `window`, on the compute pool.
Task<void> hash_batch(std::shared_ptr<RunState> state, Window window, size_t first, size_t last) {
  auto job = [&state, &window, first, last] {
    for (size_t index = first; index < last; ++index) {
      const uint64_t offset = state->offset_of(index);
      SharedBytes chunk = window.bytes.slice(offset - window.base, state->ends[index] - offset);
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

Task<void> hash_chunks(std::shared_ptr<RunState> state) {
  const Window whole{state->input.content, 0, state->input.content.size(), 0};
  base::JoinSet<void> tasks;
  for (size_t first = 0; first < state->ends.size();) {
    size_t last = first + 1;
    while (last < state->ends.size() && state->ends[last] - state->offset_of(first) <= kHashBatchBytes) ++last;
    tasks.spawn(hash_batch(state, whole, first, last));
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

Task<std::optional<SegmentCuts>> chain_on_compute(SharedBytes content, uint64_t begin) {
  auto job = [&content, begin] {
    return chain_segment(content, begin, std::min<uint64_t>(content.size(), begin + kCutSegmentBytes));
  };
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
    resolve_chained_ends(content, segments, 0, content.size(), ends);
    return ends;
  };
  co_return co_await run_compute(std::move(resolve));
}

// Chunks from `first` on make one hash batch once they span kHashBatchBytes, or at the end.
size_t dispatch_hash_batches(base::JoinSet<void>& tasks, const std::shared_ptr<RunState>& state, const Window& window,
                             size_t first, size_t resolved, bool final) {
  while (first < resolved) {
    size_t last = first + 1;
    while (last < resolved && state->ends[last] - state->offset_of(first) <= kHashBatchBytes) ++last;
    if (last == resolved && !final && state->ends[last - 1] - state->offset_of(first) < kHashBatchBytes) break;
    tasks.spawn(hash_batch(state, window, first, last));
    first = last;
  }
  return first;
}

// The in-order resolution of one window of a hash-only run, advanced by whichever chain job completes
// the chained prefix, on its compute thread. Chunk ends are written as content offsets into the
// run's buffer, sized for the most chunks the content can have, after the `first_index` ones of the
// windows before, and published by count, so that hash batches read them while later ones are added.
class ChainResolver {
 public:
  ChainResolver(Window window, std::vector<uint64_t>& ends, size_t first_index)
      : window_(std::move(window)), ends_(ends), resolved_(first_index) {
    for (uint64_t begin = 0; begin < window_.chained_end; begin += kCutSegmentBytes) {
      const uint64_t end = std::min<uint64_t>(window_.chained_end, begin + kCutSegmentBytes);
      segments_.push_back(SegmentCuts{begin, end, {}, {}});
    }
    chained_.assign(segments_.size(), false);
  }
  size_t segment_count() const { return segments_.size(); }
  uint64_t segment_begin(size_t index) const { return segments_[index].begin; }
  uint64_t segment_end(size_t index) const { return segments_[index].end; }
  size_t resolved() const { return resolved_.load(std::memory_order_acquire); }

  // Records a chained segment and resolves as far as the chained prefix allows, unless another job
  // is resolving already (it will pick the segment up before it stops).
  void add(size_t index, SegmentCuts cuts) {
    std::unique_lock lock(mutex_);
    segments_[index] = std::move(cuts);
    chained_[index] = true;
    if (resolving_) return;
    resolving_ = true;
    for (;;) {
      while (prefix_ < segments_.size() && chained_[prefix_]) ++prefix_;
      const uint64_t available = prefix_ == segments_.size() ? window_.chained_end : segments_[prefix_].begin;
      if (available == resolved_to_) break;
      resolved_to_ = available;
      lock.unlock();
      resolve_to(available);
      lock.lock();
    }
    resolving_ = false;
  }

 private:
  // Only the resolving job touches `next_` and the chained prefix of `segments_`.
  void resolve_to(uint64_t available) {
    std::vector<uint64_t>& found = scratch_;
    found.clear();
    next_ = resolve_chained_ends(window_.bytes.span(), std::span(segments_.data(), prefix_), next_, available, found);
    size_t count = resolved_.load(std::memory_order_relaxed);
    for (uint64_t end : found) ends_[count++] = window_.base + end;
    resolved_.store(count, std::memory_order_release);
  }

  const Window window_;
  std::vector<uint64_t>& ends_;
  std::vector<SegmentCuts> segments_;
  std::vector<uint64_t> scratch_;
  std::mutex mutex_;
  std::vector<bool> chained_;
  size_t prefix_ = 0;
  uint64_t resolved_to_ = 0;
  bool resolving_ = false;
  uint64_t next_ = 0;
  std::atomic<size_t> resolved_;
};

// Loads (when the content is still being loaded) and chains one segment of the window, then
// resolves. False when the load failed; the load's error is the loader's to keep.
Task<bool> chain_segment_task(std::shared_ptr<RunState> state, std::shared_ptr<ChainResolver> resolver,
                              Window window, size_t index) {
  const uint64_t begin = resolver->segment_begin(index);
  const uint64_t end = resolver->segment_end(index);
  if (state->input.load_segment) {
    std::error_code failure =
        co_await state->input.load_segment(window.base + begin, window.buffer_offset + begin, end - begin);
    if (failure) co_return false;
  }
  auto job = [&window, &resolver, index, begin, end] {
    resolver->add(index, chain_segment(window.bytes.span(), begin, end));
    return true;
  };
  auto done = co_await run_compute(std::move(job));
  co_return done.has_value();
}

// One window of a hash-only run: a bounded number of its segments is loaded and chained at once,
// the cuts are resolved in order as the chained prefix grows, and each batch of resolved chunks is
// spawned into `hashes` as soon as its cuts are known. Returns once every cut of the window is
// known: the count of chunks resolved so far in the run, or nothing when a job was lost or a load
// failed.
Task<std::optional<size_t>> cut_window(std::shared_ptr<RunState> state, Window window, size_t first_index,
                                       base::JoinSet<void>& hashes) {
  auto resolver = std::make_shared<ChainResolver>(window, state->ends, first_index);
  base::JoinSet<bool> chains;
  size_t spawned = 0;
  auto spawn_next = [&] {
    if (spawned < resolver->segment_count()) chains.spawn(chain_segment_task(state, resolver, window, spawned++));
  };
  for (size_t i = 0; i < chain_window(); ++i) spawn_next();
  size_t dispatched = first_index;
  bool complete = true;
  while (auto joined = co_await chains.join_next()) {
    if (!joined->has_value() || !**joined) {
      complete = false;
      continue;
    }
    if (!complete) continue;
    spawn_next();
    dispatched = dispatch_hash_batches(hashes, state, window, dispatched, resolver->resolved(), false);
  }
  if (!complete) co_return std::nullopt;
  dispatch_hash_batches(hashes, state, window, dispatched, resolver->resolved(), true);
  co_return resolver->resolved();
}

// Hash-only run over content of several segments, window after window; each window starts where
// the last chunk resolved in the one before ends, and reuses its half of the buffer once the hashes
// of the window before it there are done. Leaves the ends in the state; false when a job was lost,
// a load failed or a window resolved no chunk.
Task<bool> cut_and_hash(std::shared_ptr<RunState> state, uint64_t length) {
  state->ends.assign(max_chunk_count(length), 0);
  std::array<base::JoinSet<void>, 2> hashes;
  size_t resolved = 0;
  uint64_t base = 0;
  for (size_t turn = 0; base < length; ++turn) {
    base::JoinSet<void>& half = hashes[turn % 2];
    co_await join_chunk_tasks(half, *state);
    auto counted = co_await cut_window(state, window_at(state->input, base, length, turn), resolved, half);
    if (!counted || *counted == resolved) break;
    resolved = *counted;
    base = state->ends[resolved - 1];
  }
  for (base::JoinSet<void>& half : hashes) co_await join_chunk_tasks(half, *state);
  if (base < length) co_return false;
  state->ends.resize(resolved);
  co_return true;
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

Task<StorageResult<StoredFragmentResult>> run_fragment_engine(ContentToStore input) {
  const uint64_t length = input.load_segment ? input.load_size : input.content.size();
  auto state = std::make_shared<RunState>();
  state->input = std::move(input);
  if (state->input.hash_only && state->input.options.fixed_size_chunk == 0 && length > kCutSegmentBytes) {
    state->list = ByteBuffer::zeroed(max_chunk_count(length) * kFragmentReferenceBytes);
    auto cut = co_await cut_and_hash(state, length);
    if (!cut && state->input.load_segment) co_return std::unexpected(load_failure());
    if (!cut) co_return std::unexpected(chunker_failure());
    state->list.set_size(state->ends.size() * kFragmentReferenceBytes);
  } else {
    if (state->input.load_segment) {
      std::error_code failure = co_await state->input.load_segment(0, 0, length);
      if (failure) co_return std::unexpected(load_failure());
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

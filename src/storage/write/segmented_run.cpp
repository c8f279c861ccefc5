#include "storage/write/segmented_run.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/runtime/join_set.h"
#include "storage/chunk/cut_chain.h"
#include "storage/fragment/content_address.h"
#include "storage/fragment/fragment_list.h"
#include "storage/write/load_file.h"
#include "storage/write/read_then_compute.h"

namespace vesk::storage {
namespace {

// Segments whose bytes are held at once (read, chained, waiting to be resolved or consumed): enough
// to keep the compute pool busy while the resolution waits for the earliest of them.
size_t segments_held() { return static_cast<size_t>(2 * base::compute_thread_count() + 2); }

// The segment buffers of one run, reused: a run faults in only as many as it holds at once. A
// buffer returns to the pool when the last view of it is dropped, from any thread.
class SegmentBuffers : public std::enable_shared_from_this<SegmentBuffers> {
 public:
  explicit SegmentBuffers(size_t capacity) : capacity_(capacity) {}

  std::shared_ptr<ByteBuffer> acquire(size_t size) {
    ByteBuffer buffer;
    {
      std::lock_guard guard(lock_);
      if (!free_.empty()) {
        buffer = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (buffer.capacity() == 0) buffer = ByteBuffer::on_huge_pages(capacity_);
    buffer.set_size(size);
    auto pool = shared_from_this();
    return std::shared_ptr<ByteBuffer>(new ByteBuffer(std::move(buffer)), [pool](ByteBuffer* returned) {
      {
        std::lock_guard guard(pool->lock_);
        pool->free_.push_back(std::move(*returned));
      }
      delete returned;
    });
  }

 private:
  const size_t capacity_;
  std::mutex lock_;
  std::vector<ByteBuffer> free_;
};

// One segment's bytes and cuts, with the addresses of its chain's chunks when the run asks for them.
struct ChainedSegment {
  size_t index = 0;
  SharedBytes bytes;
  SegmentCuts cuts;
  std::vector<Address> addresses;
};

// The chunks of a chain, addressed: the chain's first chunks may come before the true sequence
// meets it, but addressing them while the bytes are in the cache costs less than a second pass.
std::vector<Address> chain_addresses(const ContentView& view, const SegmentCuts& cuts) {
  std::vector<Address> addresses;
  if (cuts.chain.size() < 2) return addresses;
  addresses.reserve(cuts.chain.size() - 1);
  for (size_t j = 0; j + 1 < cuts.chain.size(); ++j) {
    addresses.push_back(content_address(view.bytes.subspan(cuts.chain[j] - view.base, cuts.chain[j + 1] - cuts.chain[j])));
  }
  return addresses;
}

// What the tasks of one run share.
class SegmentPipeline {
 public:
  explicit SegmentPipeline(SegmentedRun run)
      : run_(std::move(run)),
        length_(run_.content.length()),
        segment_count_((length_ + kCutSegmentBytes - 1) / kCutSegmentBytes),
        list_(std::make_shared<ChunkList>(max_chunk_count(length_))),
        buffers_(std::make_shared<SegmentBuffers>(kCutSegmentBytes + FastCdc::kMaxSize)),
        waiting_(segment_count_) {}

  const SegmentedRun& run() const { return run_; }
  const std::shared_ptr<ChunkList>& list() const { return list_; }
  size_t segment_count() const { return segment_count_; }
  uint64_t segment_begin(size_t index) const { return index * kCutSegmentBytes; }
  // A segment's view reaches one largest chunk past it, so that every chunk starting in it is cut
  // from its own bytes.
  uint64_t view_end(size_t index) const {
    return std::min(length_, segment_begin(index) + kCutSegmentBytes + FastCdc::kMaxSize);
  }
  std::shared_ptr<ByteBuffer> buffer(size_t size) const { return buffers_->acquire(size); }

  // Chains the segment in `bytes` (and addresses its chain's chunks when asked to).
  ChainedSegment chain(size_t index, SharedBytes bytes) const {
    const uint64_t begin = segment_begin(index);
    const ContentView view{bytes.span(), begin, length_};
    ChainedSegment segment{index, std::move(bytes), chain_segment(view, begin, view_end(index)), {}};
    if (run_.address_chains) segment.addresses = chain_addresses(view, segment.cuts);
    return segment;
  }

  // Records a chained segment and resolves the segments in order as far as they are chained,
  // unless another job is resolving already (it picks the segment up before it stops). Runs in the
  // chaining jobs, so that resolution never waits behind queued jobs.
  void add(ChainedSegment segment) {
    std::unique_lock lock(lock_);
    const size_t index = segment.index;
    waiting_[index] = std::move(segment);
    if (resolving_) return;
    resolving_ = true;
    while (resolved_ < segment_count_ && waiting_[resolved_]) {
      ChainedSegment next = std::move(*waiting_[resolved_]);
      waiting_[resolved_].reset();
      lock.unlock();
      std::optional<ResolvedChunks> chunks = resolve(next);
      lock.lock();
      if (chunks) out_.push_back(std::move(*chunks));
      ++resolved_;
    }
    resolving_ = false;
  }

  // The segments resolved so far, and their chunks not yet taken.
  size_t resolved() {
    std::lock_guard guard(lock_);
    return resolved_;
  }
  std::vector<ResolvedChunks> take_resolved() {
    std::lock_guard guard(lock_);
    return std::exchange(out_, {});
  }

  // The list once every segment is resolved and consumed; nothing when the cuts did not reach the
  // content's end.
  std::optional<ByteBuffer> finish() {
    std::lock_guard guard(lock_);
    if (resolving_ || next_ != length_) return std::nullopt;
    return list_->take_list(found_.size());
  }

 private:
  // Resolves one segment and records the addresses its chain gives; its chunks for the consumer.
  // Only the resolving job calls it.
  std::optional<ResolvedChunks> resolve(ChainedSegment& segment) {
    const uint64_t base = segment_begin(segment.index);
    const size_t first = found_.size();
    const ContentView view{segment.bytes.span(), base, length_};
    SegmentResolution resolution = resolve_segment(view, segment.cuts, next_, base + kCutSegmentBytes, found_);
    next_ = resolution.next;
    for (size_t i = first; i < found_.size(); ++i) list_->set_end(i, found_[i]);
    size_t addressed = found_.size();
    if (resolution.chain_from && !segment.addresses.empty()) {
      addressed = first + resolution.cut_count;
      for (size_t i = addressed, j = *resolution.chain_from; i < found_.size(); ++i, ++j) {
        list_->record(i, segment.addresses[j]);
      }
    }
    if (first == found_.size()) return std::nullopt;
    return ResolvedChunks{std::move(segment.bytes), base, first, addressed, found_.size()};
  }

  const SegmentedRun run_;
  const uint64_t length_;
  const size_t segment_count_;
  const std::shared_ptr<ChunkList> list_;
  const std::shared_ptr<SegmentBuffers> buffers_;
  std::mutex lock_;
  std::vector<std::optional<ChainedSegment>> waiting_;
  size_t resolved_ = 0;
  bool resolving_ = false;
  std::vector<ResolvedChunks> out_;
  // The resolving job's own: the ends found so far and where the next chunk starts.
  std::vector<uint64_t> found_;
  uint64_t next_ = 0;
};

// A segment of content in memory is chained from it; one that is read is read into a buffer of the
// run's first. The chained segment is resolved by its job.
Task<std::optional<SegmentedRunFailure>> chain_segment_task(std::shared_ptr<SegmentPipeline> pipeline, size_t index) {
  const SegmentedContent& content = pipeline->run().content;
  const uint64_t begin = pipeline->segment_begin(index);
  const uint64_t length = pipeline->view_end(index) - begin;
  if (!content.reader) {
    auto job = [&pipeline, &content, index, begin, length] {
      pipeline->add(pipeline->chain(index, content.bytes.slice(begin, length)));
      return true;
    };
    auto chained = co_await run_compute(std::move(job));
    if (!chained) co_return SegmentedRunFailure::kJobLost;
    co_return std::nullopt;
  }
  std::shared_ptr<ByteBuffer> buffer = pipeline->buffer(length);
  SharedBytes bytes = SharedBytes::with_owner(buffer, std::as_const(*buffer).span());
  auto chain = [&pipeline, &bytes, index] {
    pipeline->add(pipeline->chain(index, std::move(bytes)));
    return true;
  };
  auto chained = co_await read_then_compute(content.reader, begin, buffer->span(), std::move(chain));
  if (!chained) co_return chained.error();
  co_return std::nullopt;
}

}  // namespace

ChunkList::ChunkList(size_t most_chunks)
    : ends_(most_chunks), list_(ByteBuffer::zeroed(most_chunks * kFragmentReferenceBytes)) {}

void ChunkList::record(size_t index, const Address& address) {
  write_fragment_list_entry(list_.span(), index, FragmentReference{address, offset_of(index)});
}

ByteBuffer ChunkList::take_list(size_t count) {
  list_.set_size(count * kFragmentReferenceBytes);
  return std::move(list_);
}

Task<std::expected<ByteBuffer, SegmentedRunFailure>> run_segmented(SegmentedRun run) {
  auto pipeline = std::make_shared<SegmentPipeline>(std::move(run));
  const size_t count = pipeline->segment_count();
  const size_t held = segments_held();
  std::optional<SegmentedRunFailure> failure;
  base::JoinSet<std::optional<SegmentedRunFailure>> chains;
  base::JoinSet<void> consumers;
  size_t spawned = 0;
  auto note_lost = [&failure](bool ok) {
    if (!ok && !failure) failure = SegmentedRunFailure::kJobLost;
  };
  auto hand_on = [&] {
    for (ResolvedChunks& chunks : pipeline->take_resolved()) {
      consumers.spawn(pipeline->run().consume(pipeline->list(), std::move(chunks)));
    }
  };
  for (;;) {
    const size_t resolved = pipeline->resolved();
    while (!failure && spawned < count && spawned < resolved + held) chains.spawn(chain_segment_task(pipeline, spawned++));
    // Consumers hold segment bytes too: they are waited for before more segments are read.
    while (consumers.size() > held) {
      auto joined = co_await consumers.join_next();
      note_lost(joined->has_value());
    }
    auto joined = co_await chains.join_next();
    if (!joined) break;
    if (!joined->has_value()) {
      note_lost(false);
    } else if (**joined && !failure) {
      failure = ***joined;
    }
    if (!failure) hand_on();
  }
  if (!failure) hand_on();
  while (auto joined = co_await consumers.join_next()) note_lost(joined->has_value());
  if (failure) co_return std::unexpected(*failure);
  auto list = pipeline->finish();
  if (!list) co_return std::unexpected(SegmentedRunFailure::kJobLost);
  co_return std::move(*list);
}

}  // namespace vesk::storage

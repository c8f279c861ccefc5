#include "storage/write/segmented_run.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

#include "base/runtime/join_set.h"
#include "base/runtime/notify.h"
#include "base/runtime/task_context.h"
#include "storage/chunk/cut_chain.h"
#include "storage/fragment/content_address.h"
#include "storage/fragment/fragment_list.h"

namespace vesk::storage {
namespace {

// Segments whose bytes are held at once (read, chained, waiting to be resolved or consumed): enough
// to keep the compute pool busy while the resolution waits for the earliest of them.
size_t segments_held() { return static_cast<size_t>(2 * base::compute_pool().threads() + 2); }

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
    if (buffer.capacity() == 0) buffer = ByteBuffer(capacity_);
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

// A segment whose bytes the page cache did not hold whole: the rest is read on the blocking pool.
struct PendingRead {
  size_t index = 0;
  std::shared_ptr<ByteBuffer> buffer;
  size_t at_hand = 0;
};

// What the run's task is handed by the compute jobs.
struct TaskWork {
  std::vector<ResolvedChunks> chunks;
  std::vector<PendingRead> reads;
  bool finished = false;
};

// The state one run shares between its task and its compute jobs. The jobs drive the run: each
// chained segment is resolved by the job that completes the chained prefix, and every job that ends
// starts the next segments the window allows, so that the compute pool is fed without a hop through
// the task for every segment. The task is woken only for what needs it: chunks for the consumer,
// reads the page cache could not serve, and the end.
class SegmentPipeline : public std::enable_shared_from_this<SegmentPipeline> {
 public:
  explicit SegmentPipeline(SegmentedRun run)
      : run_(std::move(run)),
        length_(run_.content.length()),
        segment_count_((length_ + kCutSegmentBytes - 1) / kCutSegmentBytes),
        held_(segments_held()),
        list_(std::make_shared<ChunkList>(max_chunk_count(length_))),
        buffers_(std::make_shared<SegmentBuffers>(kCutSegmentBytes + FastCdc::kMaxSize)),
        context_(base::try_current_task_context()),
        waiting_(segment_count_) {}

  const SegmentedRun& run() const { return run_; }
  const std::shared_ptr<ChunkList>& list() const { return list_; }
  uint64_t segment_begin(size_t index) const { return index * kCutSegmentBytes; }
  // A segment's view reaches one largest chunk past it, so that every chunk starting in it is cut
  // from its own bytes.
  uint64_t view_end(size_t index) const {
    return std::min(length_, segment_begin(index) + kCutSegmentBytes + FastCdc::kMaxSize);
  }

  // Starts chain jobs while the window allows: at most `held_` segments past the first unresolved
  // one, and none while consumers hold more than `held_` segments. Any thread.
  void start_more() {
    size_t from = 0;
    size_t to = 0;
    {
      std::lock_guard guard(lock_);
      from = started_;
      while (!failure_ && started_ < segment_count_ && started_ < resolved_ + held_ && consuming_ <= held_) {
        ++started_;
        ++in_flight_;
      }
      to = started_;
    }
    for (size_t index = from; index < to; ++index) {
      submit([self = shared_from_this(), index] { self->read_and_chain(index); });
    }
  }

  // The task side: what the jobs handed over since the last call, once there is something.
  Task<TaskWork> next_work() {
    for (;;) {
      {
        std::lock_guard guard(lock_);
        TaskWork work{std::exchange(out_, {}), std::exchange(reads_, {}), finished()};
        if (!work.chunks.empty() || !work.reads.empty() || work.finished) co_return work;
      }
      co_await wake_task_.notified();
    }
  }

  // A pending read has brought the rest of its segment's bytes (or failed).
  void read_done(const PendingRead& read, bool ok) {
    if (!ok) {
      job_ended(SegmentedRunFailure::kReadFailed);
      return;
    }
    submit([self = shared_from_this(), read] {
      self->chain_and_add(read.index, SharedBytes::with_owner(read.buffer, std::as_const(*read.buffer).span()));
    });
  }

  // A consumer has finished with its segment's chunks.
  void consumed(bool ok) {
    {
      std::lock_guard guard(lock_);
      --consuming_;
      if (!ok) fail_locked(SegmentedRunFailure::kJobLost);
    }
    start_more();
  }

  // The list once every segment is resolved and consumed, or the first failure.
  std::expected<ByteBuffer, SegmentedRunFailure> finish() {
    std::lock_guard guard(lock_);
    if (failure_) return std::unexpected(*failure_);
    if (next_ != length_ || consuming_ != 0) return std::unexpected(SegmentedRunFailure::kJobLost);
    return list_->take_list(found_.size());
  }

 private:
  // Queues `job` on the compute pool inside the run's task context; a job that throws fails the run.
  void submit(std::function<void()> job) {
    base::compute_pool().execute([self = shared_from_this(), job = std::move(job)] {
      base::TaskContextScope scope(self->context_);
      try {
        job();
      } catch (...) {
        self->job_ended(SegmentedRunFailure::kJobLost);
      }
    });
  }

  // Chains a segment in memory, or reads it into a buffer of the run's first when the page cache
  // holds it whole; what is not at hand is left to the task to read.
  void read_and_chain(size_t index) {
    const SegmentedContent& content = run_.content;
    const uint64_t begin = segment_begin(index);
    const uint64_t length = view_end(index) - begin;
    if (!content.reader) {
      chain_and_add(index, content.bytes.slice(begin, length));
      return;
    }
    std::shared_ptr<ByteBuffer> buffer = buffers_->acquire(length);
    const size_t at_hand = content.reader.read_at_hand ? content.reader.read_at_hand(begin, buffer->span()) : 0;
    if (at_hand < length) {
      {
        std::lock_guard guard(lock_);
        reads_.push_back(PendingRead{index, std::move(buffer), at_hand});
      }
      wake_task_.notify_one();
      return;
    }
    chain_and_add(index, SharedBytes::with_owner(buffer, std::as_const(*buffer).span()));
  }

  void chain_and_add(size_t index, SharedBytes bytes) {
    add(chain(index, std::move(bytes)));
    job_ended(std::nullopt);
  }

  // Chains the segment in `bytes` (and addresses its chain's chunks in hash-only runs).
  ChainedSegment chain(size_t index, SharedBytes bytes) const {
    const uint64_t begin = segment_begin(index);
    const ContentView view{bytes.span(), begin, length_};
    ChainedSegment segment{index, std::move(bytes), chain_segment(view, begin, view_end(index)), {}};
    if (!run_.consume) segment.addresses = chain_addresses(view, segment.cuts);
    return segment;
  }

  // Records a chained segment and resolves the segments in order as far as they are chained,
  // unless another job is resolving already (it picks the segment up before it stops).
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
      ++resolved_;
      if (chunks && !failure_) hand_on_locked(std::move(*chunks));
    }
    resolving_ = false;
  }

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

  // Hands a resolved segment's chunks on: to the task for its consumer, or in hash-only runs to a
  // job that addresses those the chain did not.
  void hand_on_locked(ResolvedChunks chunks) {
    if (run_.consume) {
      ++consuming_;
      out_.push_back(std::move(chunks));
      wake_task_.notify_one();
      return;
    }
    if (chunks.addressed == chunks.first) return;
    ++consuming_;
    ++in_flight_;
    submit([self = shared_from_this(), chunks = std::move(chunks)] {
      for (size_t index = chunks.first; index < chunks.addressed; ++index) {
        self->list_->record(index, content_address(chunks.chunk(*self->list_, index)));
      }
      {
        std::lock_guard guard(self->lock_);
        --self->consuming_;
      }
      self->job_ended(std::nullopt);
    });
  }

  // A job (or a pending read) has ended, failing the run with `failure` when given.
  void job_ended(std::optional<SegmentedRunFailure> failure) {
    bool wake = false;
    {
      std::lock_guard guard(lock_);
      --in_flight_;
      if (failure) fail_locked(*failure);
      wake = finished();
    }
    start_more();
    if (wake) wake_task_.notify_one();
  }

  // Fails the run: no segment is started any more, and chunks not yet taken by the task are dropped.
  void fail_locked(SegmentedRunFailure failure) {
    if (!failure_) failure_ = failure;
    consuming_ -= out_.size();
    out_.clear();
  }

  // No job will hand the task anything more.
  bool finished() const { return in_flight_ == 0 && (failure_ || resolved_ == segment_count_); }

  const SegmentedRun run_;
  const uint64_t length_;
  const size_t segment_count_;
  const size_t held_;
  const std::shared_ptr<ChunkList> list_;
  const std::shared_ptr<SegmentBuffers> buffers_;
  const base::TaskContext context_;
  base::Notify wake_task_;
  std::mutex lock_;
  std::vector<std::optional<ChainedSegment>> waiting_;
  size_t started_ = 0;
  size_t resolved_ = 0;
  // Jobs queued or running and reads pending; segments handed on and not yet consumed.
  size_t in_flight_ = 0;
  size_t consuming_ = 0;
  bool resolving_ = false;
  std::optional<SegmentedRunFailure> failure_;
  std::vector<ResolvedChunks> out_;
  std::vector<PendingRead> reads_;
  // The resolving job's own: the ends found so far and where the next chunk starts.
  std::vector<uint64_t> found_;
  uint64_t next_ = 0;
};

// Reads what the page cache did not hold of a segment, then hands it back to be chained.
Task<void> finish_read(std::shared_ptr<SegmentPipeline> pipeline, PendingRead read) {
  const uint64_t begin = pipeline->segment_begin(read.index) + read.at_hand;
  bool ok = false;
  try {
    ok = !co_await pipeline->run().content.reader.read(begin, read.buffer->span().subspan(read.at_hand));
  } catch (...) {
    ok = false;
  }
  pipeline->read_done(read, ok);
}

// Runs the consumer on one segment's chunks and reports its end.
Task<void> consume(std::shared_ptr<SegmentPipeline> pipeline, ResolvedChunks chunks) {
  bool ok = true;
  try {
    co_await pipeline->run().consume(pipeline->list(), std::move(chunks));
  } catch (...) {
    ok = false;
  }
  pipeline->consumed(ok);
}

}  // namespace

ChunkList::ChunkList(size_t most_chunks)
    : ends_(std::make_unique_for_overwrite<uint64_t[]>(most_chunks)),
      list_(ByteBuffer::zeroed(most_chunks * kFragmentReferenceBytes)) {}

void ChunkList::record(size_t index, const Address& address) {
  write_fragment_list_entry(list_.span(), index, FragmentReference{address, offset_of(index)});
}

ByteBuffer ChunkList::take_list(size_t count) {
  list_.set_size(count * kFragmentReferenceBytes);
  return std::move(list_);
}

Task<std::expected<ByteBuffer, SegmentedRunFailure>> run_segmented(SegmentedRun run) {
  auto pipeline = std::make_shared<SegmentPipeline>(std::move(run));
  base::JoinSet<void> tasks;
  pipeline->start_more();
  for (;;) {
    TaskWork work = co_await pipeline->next_work();
    for (ResolvedChunks& chunks : work.chunks) tasks.spawn(consume(pipeline, std::move(chunks)));
    for (PendingRead& read : work.reads) tasks.spawn(finish_read(pipeline, std::move(read)));
    if (work.finished) break;
  }
  // Consumers report their own failures; a task that could not run at all fails the run.
  bool lost = false;
  while (auto joined = co_await tasks.join_next()) lost = lost || !joined->has_value();
  auto list = pipeline->finish();
  if (lost && list) co_return std::unexpected(SegmentedRunFailure::kJobLost);
  co_return list;
}

}  // namespace vesk::storage

#include "storage/write/hash_segments.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "base/runtime/join_set.h"
#include "storage/chunk/cut_chain.h"
#include "storage/fragment/content_address.h"
#include "storage/fragment/fragment_list.h"
#include "storage/write/load_file.h"

namespace vesk::storage {
namespace {

// Segments whose bytes are held at once (read, chained, or waiting to be resolved or addressed):
// enough to keep the compute pool busy while the resolution waits for the earliest of them.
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
    if (buffer.capacity() == 0) {
      buffer = ByteBuffer(capacity_);
      prefer_huge_pages(buffer);
    }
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

// One segment's bytes and cuts, with the addresses of its chain's chunks.
struct ChainedSegment {
  size_t index = 0;
  SharedBytes bytes;
  SegmentCuts cuts;
  std::vector<Address> addresses;
};

// Chunks of one segment that the resolution cut outside its chain: [first, last) of the run's chunks.
struct UnaddressedChunks {
  SharedBytes bytes;
  uint64_t base = 0;
  size_t first = 0;
  size_t last = 0;
};

using Chained = std::expected<ChainedSegment, SegmentedHashFailure>;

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

// What the tasks of one run share. The chunk ends are sized for the most chunks the content can
// have, so that addressing jobs read the ends of their chunks while later ones are added; each
// chunk's list entry is written by exactly one job.
class SegmentRun {
 public:
  explicit SegmentRun(SegmentedContent content)
      : content_(std::move(content)),
        length_(content_.length()),
        segment_count_((length_ + kCutSegmentBytes - 1) / kCutSegmentBytes),
        ends_(max_chunk_count(length_)),
        list_(ByteBuffer::zeroed(max_chunk_count(length_) * kFragmentReferenceBytes)),
        buffers_(std::make_shared<SegmentBuffers>(kCutSegmentBytes + FastCdc::kMaxSize)) {}

  size_t segment_count() const { return segment_count_; }
  uint64_t segment_begin(size_t index) const { return index * kCutSegmentBytes; }
  // A segment's view reaches one largest chunk past it, so that every chunk starting in it is cut
  // from its own bytes.
  uint64_t view_end(size_t index) const {
    return std::min(length_, segment_begin(index) + kCutSegmentBytes + FastCdc::kMaxSize);
  }
  const SegmentedContent& content() const { return content_; }
  std::shared_ptr<ByteBuffer> buffer(size_t size) const { return buffers_->acquire(size); }

  // Chains the segment in `bytes` and addresses its chain's chunks.
  ChainedSegment chain(size_t index, SharedBytes bytes) const {
    const uint64_t begin = segment_begin(index);
    const ContentView view{bytes.span(), begin, length_};
    ChainedSegment segment{index, std::move(bytes), chain_segment(view, begin, view_end(index)), {}};
    segment.addresses = chain_addresses(view, segment.cuts);
    return segment;
  }

  // Resolves the segments in order and records the addresses their chains give; returns the chunks
  // still to be addressed. Only one resolution runs at a time.
  std::vector<UnaddressedChunks> resolve(std::span<ChainedSegment> segments) {
    std::vector<UnaddressedChunks> unaddressed;
    for (ChainedSegment& segment : segments) {
      const uint64_t base = segment_begin(segment.index);
      const size_t first = found_.size();
      const ContentView view{segment.bytes.span(), base, length_};
      SegmentResolution resolution = resolve_segment(view, segment.cuts, next_, base + kCutSegmentBytes, found_);
      next_ = resolution.next;
      for (size_t i = first; i < found_.size(); ++i) ends_[i] = found_[i];
      if (resolution.cut_count > 0) {
        unaddressed.push_back({segment.bytes, base, first, first + resolution.cut_count});
      }
      if (resolution.chain_from) {
        for (size_t i = first + resolution.cut_count, j = *resolution.chain_from; i < found_.size(); ++i, ++j) {
          record(i, segment.addresses[j]);
        }
      }
      segment.bytes = SharedBytes();
    }
    return unaddressed;
  }

  void address(const UnaddressedChunks& chunks) {
    for (size_t i = chunks.first; i < chunks.last; ++i) {
      const uint64_t offset = offset_of(i);
      record(i, content_address(chunks.bytes.span().subspan(offset - chunks.base, ends_[i] - offset)));
    }
  }

  // The list once every segment is resolved and every chunk addressed; nothing when the cuts did
  // not reach the content's end.
  std::optional<ByteBuffer> finish() {
    if (next_ != length_) return std::nullopt;
    list_.set_size(found_.size() * kFragmentReferenceBytes);
    return std::move(list_);
  }

 private:
  uint64_t offset_of(size_t index) const { return index == 0 ? 0 : ends_[index - 1]; }
  void record(size_t index, const Address& address) {
    write_fragment_list_entry(list_.span(), index, FragmentReference{address, offset_of(index)});
  }

  const SegmentedContent content_;
  const uint64_t length_;
  const size_t segment_count_;
  std::vector<uint64_t> ends_;
  ByteBuffer list_;
  const std::shared_ptr<SegmentBuffers> buffers_;
  // The resolution's own: the ends found so far (copied into `ends_` for the addressing jobs) and
  // where the next chunk starts.
  std::vector<uint64_t> found_;
  uint64_t next_ = 0;
};

// A segment of content in memory is chained from it. One that is read is read into a buffer of the
// run's by the chaining job itself as far as the page cache holds it, and only the rest is read on
// the blocking pool, before a second job chains it.
Task<Chained> chain_segment_task(std::shared_ptr<SegmentRun> run, size_t index) {
  const SegmentedContent& content = run->content();
  const uint64_t begin = run->segment_begin(index);
  const uint64_t length = run->view_end(index) - begin;
  if (!content.reader) {
    auto job = [&run, &content, index, begin, length] { return run->chain(index, content.bytes.slice(begin, length)); };
    auto chained = co_await run_compute(std::move(job));
    if (!chained) co_return std::unexpected(SegmentedHashFailure::kJobLost);
    co_return std::move(*chained);
  }
  std::shared_ptr<ByteBuffer> buffer = run->buffer(length);
  SharedBytes bytes = SharedBytes::with_owner(buffer, std::as_const(*buffer).span());
  // The chained segment, or how many bytes were at hand.
  auto read_and_chain = [&run, &content, &buffer, &bytes, index, begin]() -> std::expected<ChainedSegment, size_t> {
    const size_t at_hand = content.reader.read_at_hand ? content.reader.read_at_hand(begin, buffer->span()) : 0;
    if (at_hand < buffer->size()) return std::unexpected(at_hand);
    return run->chain(index, bytes);
  };
  auto first = co_await run_compute(std::move(read_and_chain));
  if (!first) co_return std::unexpected(SegmentedHashFailure::kJobLost);
  if (*first) co_return std::move(**first);
  const size_t at_hand = first->error();
  std::error_code failure = co_await content.reader.read(begin + at_hand, buffer->span().subspan(at_hand));
  if (failure) co_return std::unexpected(SegmentedHashFailure::kReadFailed);
  auto chain = [&run, &bytes, index] { return run->chain(index, bytes); };
  auto chained = co_await run_compute(std::move(chain));
  if (!chained) co_return std::unexpected(SegmentedHashFailure::kJobLost);
  co_return std::move(*chained);
}

Task<bool> address_task(std::shared_ptr<SegmentRun> run, UnaddressedChunks chunks) {
  auto job = [&run, &chunks] {
    run->address(chunks);
    return true;
  };
  auto done = co_await run_compute(std::move(job));
  co_return done.has_value();
}

}  // namespace

Task<std::expected<ByteBuffer, SegmentedHashFailure>> hash_segmented_content(SegmentedContent content) {
  auto run = std::make_shared<SegmentRun>(std::move(content));
  const size_t count = run->segment_count();
  const size_t held = segments_held();
  std::vector<std::optional<ChainedSegment>> waiting(count);
  std::optional<SegmentedHashFailure> failure;
  base::JoinSet<Chained> chains;
  base::JoinSet<bool> addressing;
  size_t spawned = 0;
  size_t resolved = 0;
  auto note_lost = [&failure](bool ok) {
    if (!ok && !failure) failure = SegmentedHashFailure::kJobLost;
  };
  for (;;) {
    while (!failure && spawned < count && spawned < resolved + held) chains.spawn(chain_segment_task(run, spawned++));
    // Addressing jobs hold segment bytes too: they are waited for before more segments are read.
    while (addressing.size() > held) {
      auto joined = co_await addressing.join_next();
      note_lost(joined->has_value() && **joined);
    }
    auto joined = co_await chains.join_next();
    if (!joined) break;
    if (!joined->has_value()) {
      note_lost(false);
      continue;
    }
    Chained& chained = **joined;
    if (!chained) {
      if (!failure) failure = chained.error();
      continue;
    }
    if (failure) continue;
    waiting[chained->index] = std::move(*chained);
    size_t until = resolved;
    std::vector<ChainedSegment> ready;
    for (; until < count && waiting[until]; ++until) ready.push_back(std::move(*waiting[until]));
    if (ready.empty()) continue;
    for (size_t i = resolved; i < until; ++i) waiting[i].reset();
    resolved = until;
    auto resolve = [&run, &ready] { return run->resolve(ready); };
    auto unaddressed = co_await run_compute(std::move(resolve));
    if (!unaddressed) {
      note_lost(false);
      continue;
    }
    for (UnaddressedChunks& chunks : *unaddressed) addressing.spawn(address_task(run, std::move(chunks)));
  }
  while (auto joined = co_await addressing.join_next()) note_lost(joined->has_value() && **joined);
  if (failure) co_return std::unexpected(*failure);
  auto list = run->finish();
  if (!list) co_return std::unexpected(SegmentedHashFailure::kJobLost);
  co_return std::move(*list);
}

}  // namespace vesk::storage

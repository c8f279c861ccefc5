// Reads aborted part-way: the reading task's frame ends while its chunk, piece and copy tasks still
// run, and those tasks write only into memory they share, never into what the frame freed (under
// AddressSanitizer such a write fails the test).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/runtime/interval.h"
#include "storage/concurrency/permits.h"
#include "storage/defragment/leaf_loading.h"
#include "storage/defragment/tree_builder.h"

namespace vesk::storage {
namespace {

using namespace std::chrono_literals;
using testing::Node;
using testing::TreeBuilder;

// `lists` lists of `leaves` leaves of 4000 bytes under one root.
Node wide_tree(TreeBuilder& tree, size_t lists, size_t leaves) {
  std::vector<Node> children;
  uint64_t offset = 0;
  for (size_t l = 0; l < lists; ++l) {
    std::vector<Node> placed;
    for (size_t k = 0; k < leaves; ++k) placed.push_back(tree.leaf(testing::random_content(4000, uint32_t(l * 1000 + k))));
    children.push_back(tree.list_of(placed, offset));
    offset += children.back().header.size_content;
  }
  return tree.list_of(children);
}

Task<void> wait_for(base::JoinHandle<bool> handle) { (void)co_await handle.join(); }

// Starts `read`, aborts it after each of a few delays and gives the tasks it left a moment to run.
void abort_part_way(const std::function<Task<bool>()>& read) {
  for (auto delay : {0us, 300us, 1000us, 3000us, 10000us}) {
    auto handle = base::spawn(read());
    std::this_thread::sleep_for(delay);
    handle.abort();
    testing::run_task(wait_for(std::move(handle)));
    std::this_thread::sleep_for(100ms);
  }
}

class AbortedRead : public ::testing::Test {
 protected:
  TreeBuilder tree;
  Node root = wide_tree(tree, 32, 64);
  AddressWithId address{root.address, testing::kTreeId};
  std::filesystem::path scratch = std::filesystem::temp_directory_path() /
                                  ("vesk-aborted-" + std::to_string(::getpid()) + ".bin");
  void TearDown() override { std::filesystem::remove(scratch); }
};

TEST_F(AbortedRead, AReadIntoOneBufferLeavesNoTaskWritingIntoIt) {
  abort_part_way([this]() -> Task<bool> {
    auto read = co_await read_range_to_buffer(StoreOptions{}, tree.store, testing::kTreePartition, address,
                                              std::nullopt, nullptr);
    co_return read.has_value();
  });
}

TEST_F(AbortedRead, AReadIntoAMappedFileLeavesNoTaskWritingIntoTheMap) {
  abort_part_way([this]() -> Task<bool> {
    StoreOptions options;
    options.direct_write = true;
    auto written = co_await read_content_into_file(options, tree.store, scratch.string(), ".~vesktemp",
                                                   testing::kTreePartition, address, nullptr);
    co_return written.has_value();
  });
}

TEST_F(AbortedRead, AReadIntoASliceLeavesNoTaskWritingIntoItsBuffer) {
  std::vector<uint8_t> destination(root.header.size_content);
  abort_part_way([this, &destination]() -> Task<bool> {
    auto read = co_await read_range_into_slice(StoreOptions{}, tree.store, testing::kTreePartition, address,
                                               std::nullopt, destination, nullptr);
    co_return read.has_value();
  });
}

size_t leaves_in(const SharedBytes&) { return 1; }
size_t leaves_in(const LeafRun& run) { return run.contents.size(); }

// How many memory permits a pipeline whose reader takes one item and then stalls holds, once its
// reads have settled: once they have held `expected` or more for a tenth of a second (or after a long
// wait on a loaded machine), so that a read beyond what is allowed shows too, and a count met only
// for a moment, while one item changes hands, does not pass for the settled one. The reader then
// takes the rest, and every permit is back once the pipeline has ended. `leaves` receives how many
// leaves the items the reader took held.
template <class Item>
Task<uint64_t> permits_held_while_stalled(uint64_t before, uint64_t expected, base::Receiver<Item> receiver,
                                          base::JoinHandle<StorageResult<void>> pipeline, size_t& leaves) {
  auto first = co_await receiver.receive();
  EXPECT_TRUE(first.has_value());
  constexpr int kSettledPolls = 10;  // of 10 ms each
  int settled = 0;
  for (int waited = 0; waited < 1000 && settled < kSettledPolls; ++waited) {
    co_await base::sleep_for(10ms);
    const uint64_t so_far = before - memory_permit_semaphore()->available_permits();
    settled = so_far >= expected ? settled + 1 : 0;
  }
  const uint64_t held = before - memory_permit_semaphore()->available_permits();
  leaves = first ? leaves_in(*first) : 0;
  while (auto item = co_await receiver.receive()) leaves += leaves_in(*item);
  auto result = co_await pipeline.join();
  EXPECT_TRUE(result && *result) << (result && !*result ? error_set::traced_to_string(result->error()) : "");
  EXPECT_EQ(memory_permit_semaphore()->available_permits(), before);
  co_return held;
}

// The permits held by the leaves a stream reads ahead of a reader that stalls after one piece.
Task<uint64_t> permits_held_by_a_stalled_stream(DefragmentSource source, DefragmentRoot root, uint64_t expected) {
  const uint64_t before = memory_permit_semaphore()->available_permits();
  auto [sender, receiver] = base::bounded_channel<SharedBytes>(1);
  auto pipeline = base::spawn(defragment_into_sink(source, std::move(root), DefragmentSink(std::move(sender))));
  size_t pieces = 0;
  co_return co_await permits_held_while_stalled(before, expected, std::move(receiver), std::move(pipeline), pieces);
}

// The permits held by the leaves fetched for a file writer that stalls after one run of them.
Task<uint64_t> permits_held_for_a_stalled_writer(DefragmentSource source, std::vector<LeafChunk> chunks,
                                                 uint64_t expected) {
  const uint64_t before = memory_permit_semaphore()->available_permits();
  const size_t count = chunks.size();
  auto [leaf_sender, leaf_receiver] = base::bounded_channel<LeafChunk>(count);
  for (LeafChunk& chunk : chunks) EXPECT_TRUE(co_await leaf_sender.send(std::move(chunk)));
  { base::Sender<LeafChunk> closed = std::move(leaf_sender); }
  auto [piece_sender, piece_receiver] = base::bounded_channel<LeafRun>(1);
  auto fetch = base::spawn(fetch_leaves(source, std::move(leaf_receiver), std::move(piece_sender)));
  size_t leaves = 0;
  const uint64_t held =
      co_await permits_held_while_stalled(before, expected, std::move(piece_receiver), std::move(fetch), leaves);
  EXPECT_EQ(leaves, count);
  co_return held;
}

// The leaves read ahead of a reader that does not take them count against the memory budget until
// the reader has them, so that the bytes a stream holds stay within what the permits allow.
TEST(StreamRead, LeavesReadAheadOfASlowReaderKeepTheirPermits) {
  TreeBuilder tree;
  Node root = wide_tree(tree, 4, 64);
  // 4000 bytes take 4 permits; the leaves read ahead (a list's worth at least) wait for the reader.
  constexpr uint64_t kLeast = 4 * 60;
  const uint64_t held = testing::run_task(permits_held_by_a_stalled_stream(tree.source(), tree.root(root), kLeast));
  EXPECT_GE(held, kLeast) << "leaves waiting for the reader hold no permits";
}

// The leaves fetched ahead of a file writer that does not take them count against the memory budget
// until its channel has them, so that a writer slower than the reads does not let the fetched bytes
// grow with the file.
TEST(FileRead, LeavesFetchedAheadOfASlowWriterKeepTheirPermits) {
  struct Case {
    uint32_t leaves;
    uint64_t least_held, most_held;  // in permits
  };
  // The leaves, all waiting in the leaf channel, make runs of kLeafRunLeaves, each taking the permits
  // of its bytes. One run is with the writer and one in its channel; the rest wait, up to the fetch
  // window.
  const uint64_t kRunPermits = memory_permit_count(uint64_t{kLeafRunLeaves} * 4000);
  const Case cases[] = {{4 * kLeafRunLeaves, 2 * kRunPermits, 2 * kRunPermits},
                        {16 * kLeafRunLeaves, (kFetchWindow - 1) * kRunPermits, kFetchWindow * kRunPermits}};
  for (const Case& c : cases) {
    TreeBuilder tree;
    std::vector<LeafChunk> chunks;
    for (uint32_t k = 0; k < c.leaves; ++k) {
      Node leaf = tree.leaf(testing::random_content(4000, k));
      chunks.push_back(LeafChunk{AddressWithId{leaf.address, testing::kTreeId}, uint64_t{k} * 4000, 4000});
    }
    const uint64_t held = testing::run_task(permits_held_for_a_stalled_writer(tree.source(), chunks, c.least_held));
    EXPECT_GE(held, c.least_held) << c.leaves << " leaves: those waiting for the writer hold no permits";
    EXPECT_LE(held, c.most_held) << c.leaves << " leaves: more are read ahead than the fetch window allows";
  }
}

// A reader that goes away after the first piece ends the stream: the pipeline returns, and every
// permit its read-ahead took is back by then.
TEST(StreamRead, AReaderThatGoesAwayEndsTheReadAhead) {
  TreeBuilder tree;
  Node root = wide_tree(tree, 32, 64);
  const uint64_t before = memory_permit_semaphore()->available_permits();
  auto stop_after_one = [&]() -> Task<bool> {
    auto [sender, receiver] = base::bounded_channel<SharedBytes>(1);
    auto pipeline = base::spawn(
        defragment_into_sink(tree.source(), tree.root(root), DefragmentSink(std::move(sender))));
    std::optional<base::Receiver<SharedBytes>> reader(std::move(receiver));
    auto first = co_await reader->receive();
    reader.reset();
    auto result = co_await pipeline.join();
    co_return first.has_value() && result.has_value();
  };
  EXPECT_TRUE(testing::run_task(stop_after_one()));
  EXPECT_EQ(memory_permit_semaphore()->available_permits(), before);
}

}  // namespace
}  // namespace vesk::storage

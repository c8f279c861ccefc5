// Loading a node block starts the fetch of the file-metadata block of the same number and returns
// without waiting for it; the fetch reads only what the store does not hold.
#include "revision/state/block_prefetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/runtime/notify.h"
#include "revision/state/file_metadata_blocks.h"
#include "revision/state/fragment_sources.h"
#include "revision/state/node_blocks.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "state_fixture.h"

namespace vesk::revision::testing {
namespace {

// A repository over a memory repository whose object `held` is not held locally: reading it waits
// until `release` is notified.
class HeldObjectRepository final : public StateRepository, public StateObjectStore {
 public:
  HeldObjectRepository(std::shared_ptr<MemoryRepository> inner, base::Address held)
      : inner_(std::move(inner)), held_(held) {}

  base::Id16 repository_id() const override { return inner_->repository_id(); }
  StateObjectStore& objects() override { return *this; }
  asio::awaitable<Result<StateRepositoryRef, error_set::StateError>> connect_linked(base::Id16 id) override {
    co_return co_await inner_->connect_linked(id);
  }
  asio::awaitable<ObjectResult> read_at_most(base::AddressWithId address, std::optional<uint64_t> max) override {
    if (address.address == held_) {
      co_await release.notified();
      held_reads.fetch_add(1);
    }
    co_return co_await inner_->read_at_most(address, max);
  }
  asio::awaitable<AddressResult> write(SharedBytes content, StateWriteMarks marks) override {
    co_return co_await inner_->write(std::move(content), marks);
  }
  asio::awaitable<bool> contains(base::Address address) override {
    if (address == held_) co_return false;
    co_return co_await inner_->contains(address);
  }
  asio::awaitable<ChildrenResult> fragment_list_children(base::AddressWithId address) override {
    co_return co_await inner_->fragment_list_children(address);
  }

  base::Notify release;
  std::atomic<int> held_reads{0};

 private:
  std::shared_ptr<MemoryRepository> inner_;
  base::Address held_;
};

TEST(BlockPrefetch, ANodeBlockLoadDoesNotWaitForTheFileMetadataFetch) {
  auto memory = new_memory_repository();
  auto state = new_empty_state();
  const NodeId file = add(state, *memory, file_record("a.txt"), "a.txt", kRootNode);
  FileMetadataBlockRef records = run(get_file_metadata_block(state, *memory, 0)).value();
  NodeFileMetadata record = records->read_record(node_slot_of(file));
  record.metadata.bytes[0] = 0x4D;
  set_file_metadata_record(*state, records, 0, node_slot_of(file), record);
  const base::Address stored = run(store_revision_state(state, memory)).value();
  const base::Address metadata_block = run(file_metadata_block_addresses(state, *memory)).value().at(0).address;

  auto held = std::make_shared<HeldObjectRepository>(memory, metadata_block);
  auto reopened = run(deserialize_state(stored, *held)).value();
  // The release is a safety net: a load that waits for the fetch would otherwise never return.
  std::thread releaser([&held] {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    held->release.notify_one();
  });
  auto loaded = run(get_node_block(reopened, *held, 0));
  const int reads_when_loaded = held->held_reads.load();
  releaser.join();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(reads_when_loaded, 0) << "the load returned only after the fetch";
  for (int i = 0; i < 500 && held->held_reads.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(held->held_reads.load(), 1) << "the fetch still reads the object the store lacks";
}

TEST(BlockPrefetch, AnObjectTheStoreHoldsIsNotRead) {
  auto memory = new_memory_repository();
  const base::Address address = memory->put(ByteBuffer(64, 7));
  const size_t reads = memory->reads();
  run(prefetch_node_block(base::address_with_zero_id(address), memory));
  EXPECT_EQ(memory->reads(), reads);
  base::Address missing;
  missing.bytes[0] = 0x77;
  run(prefetch_node_block(base::address_with_zero_id(missing), memory));
  EXPECT_EQ(memory->reads(), reads + 1);
}

}  // namespace
}  // namespace vesk::revision::testing

// Loading a node block fetches the file-metadata block of the same number while it reads the node
// block, and returns only once that fetch has ended; the fetch reads only what the store does not
// hold, and keeps what it fetched from the server in the local store whatever the repository's own
// reads do. Stored blocks keep only the flags a store writes.
#include "revision/state/block_prefetch.h"
#include "revision/state/content_object_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/runtime/notify.h"
#include "revision/node/le_bytes.h"
#include "revision/state/file_metadata_blocks.h"
#include "revision/state/fragment_sources.h"
#include "revision/state/node_blocks.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "state_fixture.h"

namespace vesk::revision::testing {
namespace {

// A repository over a memory repository whose object `held` is not held locally: reading it waits
// until `release` is notified. Notes whether the object `watched` was read.
class HeldObjectRepository final : public StateRepository, public StateObjectStore {
 public:
  HeldObjectRepository(std::shared_ptr<MemoryRepository> inner, base::Address held, base::Address watched)
      : inner_(std::move(inner)), held_(held), watched_(watched) {}

  base::Id16 repository_id() const override { return inner_->repository_id(); }
  StateObjectStore& objects() override { return *this; }
  asio::awaitable<Result<StateRepositoryRef, error_set::StateError>> connect_linked(base::Id16 id) override {
    co_return co_await inner_->connect_linked(id);
  }
  asio::awaitable<ObjectResult> read_at_most(base::AddressWithId address, std::optional<uint64_t> max) override {
    if (address.address == watched_) watched_read = true;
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
  std::atomic<bool> watched_read{false};
  std::atomic<int> held_reads{0};

 private:
  std::shared_ptr<MemoryRepository> inner_;
  base::Address held_;
  base::Address watched_;
};

TEST(BlockPrefetch, ANodeBlockLoadFetchesTheFileMetadataBlockBesideItAndWaitsForTheFetch) {
  auto memory = new_memory_repository();
  auto state = new_empty_state();
  const NodeId file = add(state, *memory, file_record("a.txt"), "a.txt", kRootNode);
  FileMetadataBlockRef records = run(get_file_metadata_block(state, *memory, 0)).value();
  NodeFileMetadata record = records->read_record(node_slot_of(file));
  record.metadata.bytes[0] = 0x4D;
  set_file_metadata_record(*state, records, 0, node_slot_of(file), record);
  const base::Address stored = run(store_revision_state(state, memory)).value();
  const base::Address metadata_block = run(file_metadata_block_addresses(state, *memory)).value().at(0).address;
  const base::Address node_block = run(node_block_addresses(state, *memory)).value().at(0).address;

  auto held = std::make_shared<HeldObjectRepository>(memory, metadata_block, node_block);
  auto reopened = run(deserialize_state(stored, *held)).value();
  // The fetch is held for a while: the node block is read meanwhile, and the load returns after it.
  std::atomic<bool> block_read_while_held{false};
  std::thread releaser([&held, &block_read_while_held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    block_read_while_held = held->watched_read.load();
    held->release.notify_one();
  });
  auto loaded = run(get_node_block(reopened, *held, 0));
  const int reads_when_loaded = held->held_reads.load();
  releaser.join();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(block_read_while_held.load()) << "the node block was read only after the fetch";
  EXPECT_EQ(reads_when_loaded, 1) << "the load returned before the fetch had ended";
}

// A node block whose header carries every flag is stored with the name and slot flags only; a
// file-metadata block keeps the bits of its own stored form.
TEST(BlockFlags, StoredBlocksKeepOnlyTheStoredFlags) {
  auto memory = new_memory_repository();
  auto state = new_empty_state();
  const NodeId file = add(state, *memory, file_record("a.txt"), "a.txt", kRootNode);
  NodeBlockRef block = run(get_node_block(state, *memory, 0)).value();
  block->with_write([](NodeBlockData& d) { d.set_flags(0x1000F); });
  mark_node_block_dirty(*state, block, 0);
  FileMetadataBlockRef records = run(get_file_metadata_block(state, *memory, 0)).value();
  NodeFileMetadata record = records->read_record(node_slot_of(file));
  record.metadata.bytes[0] = 0x4D;
  set_file_metadata_record(*state, records, 0, node_slot_of(file), record);
  records->with_write([](std::span<uint8_t> bytes) { store_u32(bytes.data(), 0xFFFF); });
  ASSERT_TRUE(run(store_revision_state(state, memory)).has_value());

  const struct {
    const char* what;
    base::Address address;
    uint32_t flags;
  } cases[] = {
      {"node block", run(node_block_addresses(state, *memory)).value().at(0).address, 0xC},
      {"file-metadata block", run(file_metadata_block_addresses(state, *memory)).value().at(0).address, 0xE},
  };
  for (const auto& c : cases) {
    auto bytes = run(memory->read(base::address_with_zero_id(c.address)));
    ASSERT_TRUE(bytes.has_value()) << c.what;
    ASSERT_GE((*bytes)->size(), 4u) << c.what;
    EXPECT_EQ(load_u32((*bytes)->data()), c.flags) << c.what;
  }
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

// The changed-file walk after one of its directory tasks ended abnormally: the walk still waits for
// the other directory tasks, and its "Task failure" keeps the join error as its cause.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/runtime/interval.h"
#include "base/runtime/spawn.h"
#include "error_set/traced_text.h"
#include "revision/collect/collect_state_fragments.h"
#include "revision/state/node_blocks.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "store_objects.h"
#include "../state/memory_repository.h"
#include "../state/state_fixture.h"

namespace vesk::revision::testing {
namespace {

// The objects of `inner`, except that reading `broken` throws and reading `held` waits for
// `release`; every address read is recorded.
class TrippingRepository final : public StateRepository, public StateObjectStore {
 public:
  explicit TrippingRepository(std::shared_ptr<MemoryRepository> inner) : inner_(std::move(inner)) {}

  base::Id16 repository_id() const override { return inner_->repository_id(); }
  StateObjectStore& objects() override { return *this; }
  asio::awaitable<Result<StateRepositoryRef, error_set::StateError>> connect_linked(base::Id16 linked) override {
    co_return co_await inner_->connect_linked(linked);
  }
  asio::awaitable<ObjectResult> read_at_most(base::AddressWithId address, std::optional<uint64_t> max) override {
    {
      std::lock_guard guard(mutex_);
      read_.push_back(address.address);
    }
    if (broken && address.address == *broken) throw std::runtime_error("block read broke");
    if (held && address.address == *held) {
      held_reached = true;
      while (!released) co_await base::sleep_for(std::chrono::milliseconds(5));
    }
    co_return co_await inner_->read_at_most(address, max);
  }
  asio::awaitable<AddressResult> write(SharedBytes content, StateWriteMarks marks) override {
    co_return co_await inner_->write(std::move(content), marks);
  }
  asio::awaitable<bool> contains(base::Address address) override { co_return co_await inner_->contains(address); }
  asio::awaitable<ChildrenResult> fragment_list_children(base::AddressWithId address) override {
    co_return co_await inner_->fragment_list_children(address);
  }

  // The address read last.
  base::Address last_read() {
    std::lock_guard guard(mutex_);
    return read_.empty() ? base::Address{} : read_.back();
  }

  std::optional<base::Address> broken;
  std::optional<base::Address> held;
  std::atomic<bool> held_reached{false};
  std::atomic<bool> released{false};

 private:
  std::shared_ptr<MemoryRepository> inner_;
  std::mutex mutex_;
  std::vector<base::Address> read_;
};

class ChangedFileWalk : public ::testing::Test {
 protected:
  NodeId node(const Node& record, std::string_view name, NodeId parent, const StateRef& in) {
    return add(in, *memory, record, name, parent);
  }
  // Files below `parent` until the state's last block is full.
  void fill_block(const StateRef& in, NodeId parent, int& count) {
    NodeId last = kNoNode;
    do {
      const std::string name = "filler" + std::to_string(count++);
      last = node(file_record(name), name, parent, in);
    } while (node_slot_of(last) != kSlotsPerBlock - 1);
  }
  base::Address stored(const StateRef& state) {
    auto address = run(store_revision_state(state, memory));
    EXPECT_TRUE(address.has_value());
    return address.value_or(base::Address{});
  }
  StateRef reopened(const base::Address& address) {
    auto state = run(deserialize_state(address, *tripping));
    EXPECT_TRUE(state.has_value());
    return state.value_or(nullptr);
  }
  // The object of block `block` of the stored state at `address`, found by reading the blocks before
  // it first.
  base::Address block_object(const base::Address& address, uint64_t block) {
    StateRef probe = reopened(address);
    for (uint64_t earlier = 0; earlier < block; ++earlier) EXPECT_TRUE(run(get_node_block(probe, *tripping, earlier)));
    EXPECT_TRUE(run(get_node_block(probe, *tripping, block)));
    return tripping->last_read();
  }

  std::shared_ptr<MemoryRepository> memory = new_memory_repository(5);
  std::shared_ptr<TrippingRepository> tripping = std::make_shared<TrippingRepository>(memory);
  std::shared_ptr<StoreObjects> objects = std::make_shared<StoreObjects>();
};

TEST_F(ChangedFileWalk, AFailedDirectoryTaskKeepsItsCauseAndTheOthersAreAwaited) {
  StateRef base = new_empty_state();
  node(directory_record("kept"), "kept", kRootNode, base);
  StateRef target = new_empty_state();
  const NodeId broken_dir = node(directory_record("broken"), "broken", kRootNode, target);
  const NodeId waiting_dir = node(directory_record("waiting"), "waiting", kRootNode, target);
  const NodeId kept = node(directory_record("kept"), "kept", kRootNode, target);
  int fillers = 0;
  fill_block(target, kept, fillers);
  const NodeId in_broken = node(file_record("x", 1), "x", broken_dir, target);
  fill_block(target, kept, fillers);
  const NodeId in_waiting = node(file_record("y", 2), "y", waiting_dir, target);
  ASSERT_EQ(node_block_of(in_broken), 1u);
  ASSERT_EQ(node_block_of(in_waiting), 2u);
  const base::Address base_address = stored(base);
  const base::Address target_address = stored(target);
  const base::Address second_block = block_object(target_address, 1);
  const base::Address third_block = block_object(target_address, 2);
  tripping->broken = second_block;
  tripping->held = third_block;

  auto walking = base::spawn(
      collect_changed_file_addresses(tripping, objects, reopened(base_address), reopened(target_address), false));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!tripping->held_reached && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(tripping->held_reached);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(walking.is_finished()) << "the walk returned while a directory task was still running";
  tripping->released = true;
  auto walked = run(walking.join());
  ASSERT_TRUE(walked.has_value());
  ASSERT_FALSE(walked->has_value());
  const std::string text = error_set::traced_debug_string(walked->error());
  EXPECT_NE(text.find("Task failure"), std::string::npos) << text;
  EXPECT_NE(text.find("block read broke"), std::string::npos) << text;
}

}  // namespace
}  // namespace vesk::revision::testing

// The store shutdown tasks of closed storage handles: each shuts its content store down and flushes
// both stores, whatever fails on the way, inside the context it was given; joining the set waits for
// every task, also those registered while it waits.
#include "api/shutdown/storage_shutdown_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/runtime/runtime.h"
#include "base/runtime/semaphore.h"
#include "base/runtime/spawn.h"

namespace vesk::api {
namespace {

using storage::StoreResult;

// What the stores of one test were asked, in order, with the call id each step ran under.
struct Journal {
  // Held for each access to the steps, so that a shutdown task adding a step and a test reading
  // the list do not race.
  std::mutex lock;
  std::vector<std::string> steps;

  // Stores the step as "step@call id", such as "content flush@close-1". The context is looked up
  // when the step runs, so the suffix shows what the shutdown task itself sees, not where it was
  // registered; with no current context it reads "none".
  void add(std::string step) {
    const auto context = try_current_execution_context();
    std::lock_guard guard(lock);
    steps.push_back(step + "@" + std::string(context ? context->call_id() : "none"));
  }
  // Returns a copy made under the lock, so the caller can go through it while tasks still add
  // steps.
  std::vector<std::string> read() {
    std::lock_guard guard(lock);
    return steps;
  }
};

// Turns a store's failure switch into the outcome of a step: true gives an error, false an empty
// expected, which means success.
StoreResult<void> step_result(bool fail) {
  if (fail) return std::unexpected(storage::store_error("flush refused"));
  return {};
}

// A content store that journals its shutdown and its flushes. The lookups and the put answer with
// an error, so a shutdown task that came to rely on one of them would not get a usable result.
class JournalImmutableStore final : public storage::ImmutableStore {
 public:
  JournalImmutableStore(std::shared_ptr<Journal> journal, std::string name) : journal_(std::move(journal)), name_(std::move(name)) {}

  storage::StoreTypeId type_id() const override { return {}; }
  bool is_local() const override { return true; }
  bool optional_feature() const override { return false; }
  asio::awaitable<StoreResult<storage::QueryMatch>> query_match(storage::PartitionId, storage::AddressWithId,
                                                                storage::QueryMatch) override {
    co_return std::unexpected(storage::store_error("unused"));
  }
  asio::awaitable<StoreResult<std::vector<storage::QueryMatch>>> query_batch(storage::PartitionId,
                                                                             std::vector<storage::AddressWithId>,
                                                                             storage::QueryMatch) override {
    co_return std::unexpected(storage::store_error("unused"));
  }
  asio::awaitable<StoreResult<storage::QueryAnswer>> query(storage::PartitionId, storage::AddressWithId,
                                                           storage::QueryMatch) override {
    co_return std::unexpected(storage::store_error("unused"));
  }
  asio::awaitable<StoreResult<storage::StoredFragment>> get(storage::PartitionId, storage::AddressWithId,
                                                            storage::QueryMatch) override {
    co_return std::unexpected(storage::store_error("unused"));
  }
  asio::awaitable<StoreResult<void>> put(storage::PartitionId, storage::AddressWithId, storage::Fragment,
                                         std::optional<std::span<const uint8_t>>, bool) override {
    co_return std::unexpected(storage::store_error("unused"));
  }
  asio::awaitable<StoreResult<uint64_t>> total_size() override { co_return 0; }

  // Waits at the gate before it journals, so none of this store's steps shows up until a permit is
  // there. A step set to fail is journaled first and refused afterwards, which lets a test see
  // that it was tried.
  asio::awaitable<StoreResult<void>> shutdown() override {
    if (gate) (void)co_await gate->acquire(1);
    journal_->add(name_ + " shutdown");
    co_return step_result(fail_steps);
  }
  // Puts the sync flag into the step's text, "content flush sync" against "content flush", so a
  // plain comparison of strings also checks the option. It does not wait at the gate itself.
  asio::awaitable<StoreResult<void>> flush(bool sync) override {
    journal_->add(name_ + (sync ? " flush sync" : " flush"));
    co_return step_result(fail_steps);
  }

  // Null lets shutdown run straight through. Each shutdown takes one permit, so stores that share
  // a gate need one permit each. Set it before the task is registered, because the task may read
  // it at any time after that.
  std::shared_ptr<base::Semaphore> gate;
  // Makes both the shutdown and the flush of this store fail; the steps are journaled all the
  // same.
  bool fail_steps = false;

 private:
  std::shared_ptr<Journal> journal_;
  std::string name_;
};

// A key-value store whose only journaled step is the flush. That flush succeeds in each test, so
// when a case asks for failing steps it is the content store alone that fails.
class JournalMutableStore final : public storage::MutableStore {
 public:
  JournalMutableStore(std::shared_ptr<Journal> journal, std::string name) : journal_(std::move(journal)), name_(std::move(name)) {}

  asio::awaitable<StoreResult<storage::MutableValue>> get(storage::PartitionId, storage::KeyHash, uint32_t) override {
    co_return std::unexpected(storage::store_error("unused"));
  }
  asio::awaitable<StoreResult<void>> store(storage::PartitionId, storage::KeyHash, uint32_t,
                                           storage::MutableValue) override {
    co_return std::unexpected(storage::store_error("unused"));
  }
  asio::awaitable<StoreResult<storage::MutableValue>> compare_and_swap(storage::PartitionId, storage::KeyHash,
                                                                       storage::MutableValue, storage::MutableValue,
                                                                       uint32_t) override {
    co_return std::unexpected(storage::store_error("unused"));
  }
  asio::awaitable<StoreResult<storage::MutableListing>> list(storage::PartitionId, uint32_t) override {
    co_return std::unexpected(storage::store_error("unused"));
  }
  asio::awaitable<StoreResult<void>> flush(bool sync) override {
    journal_->add(name_ + (sync ? " flush sync" : " flush"));
    co_return StoreResult<void>{};
  }

 private:
  std::shared_ptr<Journal> journal_;
  std::string name_;
};

// Builds a context whose call id ends up behind the "@" of the journaled steps. The record only
// points at the characters of call_id, so that string has to live until the create call is done.
std::shared_ptr<ExecutionContext> context_named(const std::string& call_id) {
  VeskCommonArgs record{};
  record.call_id = VeskStringView{call_id.data(), call_id.size()};
  return ExecutionContext::create(OwnedCommonArgs::copy_of(record), EventRelay::create(std::nullopt));
}

// Runs the task directly, with neither the set nor a context around it, hence "@none" in each
// step. Comparing whole lists fixes the order too: content shutdown, content flush, values flush.
TEST(StoreShutdownTask, ShutsDownThenFlushesBothStoresWithTheFlushOption) {
  struct Case {
    uint8_t flush_option;
    bool fail_steps;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {0, false, {"content shutdown@none", "content flush@none", "values flush@none"}},
      {1, false, {"content shutdown@none", "content flush sync@none", "values flush sync@none"}},
      // A failing step stops nothing: the key-value store is still flushed.
      {0, true, {"content shutdown@none", "content flush@none", "values flush@none"}},
  };
  for (const Case& c : cases) {
    // Cast because a uint8_t would be printed as a character, and 0 and 1 have no visible one.
    SCOPED_TRACE(static_cast<int>(c.flush_option));
    // A new journal for each case, since the comparison below expects that case's steps and no
    // others.
    auto journal = std::make_shared<Journal>();
    auto content = std::make_shared<JournalImmutableStore>(journal, "content");
    content->fail_steps = c.fail_steps;
    auto values = std::make_shared<JournalMutableStore>(journal, "values");
    base::block_on(store_shutdown_task(content, values, c.flush_option));
    EXPECT_EQ(journal->read(), c.steps);
  }
}

TEST(StorageShutdownSet, JoinWaitsForEveryTaskIncludingLateOnes) {
  auto journal = std::make_shared<Journal>();
  // Starts without permits, so neither content store can get through its shutdown before the test
  // adds some. That keeps the first task unfinished while the second is registered.
  auto gate = std::make_shared<base::Semaphore>(0);
  auto first = std::make_shared<JournalImmutableStore>(journal, "first");
  first->gate = gate;
  auto second = std::make_shared<JournalImmutableStore>(journal, "second");
  second->gate = gate;

  register_store_shutdown(first, std::make_shared<JournalMutableStore>(journal, "first values"), 0,
                          context_named("close-1"));
  // Checked before the joiner starts: once it runs it may take every registered task at any moment.
  EXPECT_TRUE(store_shutdowns_pending());
  auto joiner = base::spawn(join_storage_shutdown_set());
  // The join cannot have ended by now, as the first task still waits at the gate. The option 1
  // here gives the "flush sync" steps expected below, while the first task flushes without sync.
  register_store_shutdown(second, std::make_shared<JournalMutableStore>(journal, "second values"), 1,
                          context_named("close-2"));
  // One permit for each of the two shutdowns. With a single one, the other task would stay at the
  // gate and the join below would not return.
  gate->add_permits(2);
  base::block_on(joiner.join());
  // Joining once more has to return as well when the earlier join has left nothing to wait for.
  base::block_on(join_storage_shutdown_set());

  const auto steps = journal->read();
  // The two tasks may interleave, so each step is looked for anywhere in the journal instead of at
  // a fixed position.
  for (const char* step : {"first shutdown@close-1", "first flush@close-1", "first values flush@close-1",
                           "second shutdown@close-2", "second flush sync@close-2",
                           "second values flush sync@close-2"}) {
    EXPECT_NE(std::find(steps.begin(), steps.end(), step), steps.end()) << step;
  }
  // Two tasks of three steps each. Together with the searches above, this rules out a step that
  // ran twice or under another call id.
  EXPECT_EQ(steps.size(), 6u);
  EXPECT_FALSE(store_shutdowns_pending());
}

TEST(StorageShutdownSet, WithoutAContextTheTaskRunsInTheCallersContext) {
  auto journal = std::make_shared<Journal>();
  const auto caller = context_named("closing-call");
  // The journal goes in as a parameter of the coroutine, not as a capture, so the coroutine frame
  // owns its share of it.
  base::block_on(base::scope_task_context(
      base::TaskContext::of(caller),
      [](std::shared_ptr<Journal> journal) -> asio::awaitable<void> {
        // The last null is the missing context, the case under test: the steps must then carry
        // "closing-call". The null key-value store adds no step, which leaves the two of the
        // content store.
        register_store_shutdown(std::make_shared<JournalImmutableStore>(journal, "content"), nullptr, 0, nullptr);
        // Joined inside the coroutine, so both steps are in the journal before the test reads it.
        co_await join_storage_shutdown_set();
      }(journal)));
  EXPECT_EQ(journal->read(),
            (std::vector<std::string>{"content shutdown@closing-call", "content flush@closing-call"}));
}

}  // namespace
}  // namespace vesk::api

// A realization pass writes no more files at once than the file-in-flight limiter allows: every
// read of stored content waits at a gate, so the files being written pile up at it, and the pile
// stops at the limiter's hundred however many files the change list adds.
#include <atomic>
#include <chrono>
#include <thread>

#include "base/runtime/semaphore.h"
#include "base/runtime/spawn.h"
#include "realize_fixture.h"
#include "revision/clone/clone_pass.h"

namespace vesk::revision::testing {
namespace {

using storage::StoreResult;

// The content store of the test, with every payload read held at a gate until the test opens it.
class GatedStore final : public storage::ImmutableStore {
 public:
  // Shares the store that already holds the test's content, so what was written before the
  // wrapping can be read through it.
  explicit GatedStore(storage::StoreHandle inner) : inner_(std::move(inner)) {}

  storage::StoreTypeId type_id() const override { return inner_->type_id(); }
  bool is_local() const override { return inner_->is_local(); }
  bool optional_feature() const override { return inner_->optional_feature(); }
  asio::awaitable<StoreResult<storage::QueryMatch>> query_match(storage::PartitionId partition,
                                                                storage::AddressWithId address,
                                                                storage::QueryMatch mode) override {
    co_return co_await inner_->query_match(partition, address, mode);
  }
  asio::awaitable<StoreResult<std::vector<storage::QueryMatch>>> query_batch(
      storage::PartitionId partition, std::vector<storage::AddressWithId> addresses, storage::QueryMatch mode) override {
    co_return co_await inner_->query_batch(partition, std::move(addresses), mode);
  }
  // Queries pass straight through, like everything except get(); a pass can look content up freely
  // and is held only where it reads a payload.
  asio::awaitable<StoreResult<storage::QueryAnswer>> query(storage::PartitionId partition,
                                                           storage::AddressWithId address,
                                                           storage::QueryMatch mode) override {
    co_return co_await inner_->query(partition, address, mode);
  }
  asio::awaitable<StoreResult<storage::StoredFragment>> get(storage::PartitionId partition,
                                                            storage::AddressWithId address,
                                                            storage::QueryMatch mode) override {
    // fetch_add returns the count before this read, so one is added to include it.
    const uint64_t now = waiting.fetch_add(1) + 1;
    uint64_t seen = most.load();
    // Raises `most` to `now` unless it is already higher. A failed exchange reloads `seen`: with
    // now 7 and seen 5, another read storing 9 first makes seen 9, and the loop ends without
    // lowering the peak.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    { base::SemaphorePermit passed = co_await gate.acquire(); }
    // Counted down only after the gate, so `waiting` is the number of reads held there; the
    // permit's scope has ended before the inner read starts.
    waiting.fetch_sub(1);
    co_return co_await inner_->get(partition, address, mode);
  }
  asio::awaitable<StoreResult<void>> put(storage::PartitionId partition, storage::AddressWithId address,
                                         storage::Fragment header, std::optional<std::span<const uint8_t>> payload,
                                         bool force) override {
    co_return co_await inner_->put(partition, address, header, payload, force);
  }
  asio::awaitable<StoreResult<void>> flush(bool sync) override { co_return co_await inner_->flush(sync); }
  asio::awaitable<StoreResult<uint64_t>> total_size() override { co_return co_await inner_->total_size(); }
  asio::awaitable<StoreResult<void>> shutdown() override { co_return co_await inner_->shutdown(); }

  // Starts without permits, so each read stops here until the test adds some.
  base::Semaphore gate{0};
  std::atomic<uint64_t> waiting{0};
  // The highest value `waiting` has reached; it is never lowered, so it still tells the peak after
  // the pass has ended.
  std::atomic<uint64_t> most{0};

 private:
  storage::StoreHandle inner_;
};

class RealizeFileLimit : public RealizeTest {
 protected:
  // The scene's repository with its content read through `store`.
  RepositoryRef gated_repository(storage::StoreHandle store) {
    // Path, mutable store and both ids are those of the fixture's repository; only the content
    // store differs, so nodes and addresses made earlier stay valid.
    RepositoryContext context = new_repository_context(tree.path(), std::move(store), values,
                                                       repository->repository_id(), repository->instance_id(),
                                                       connection_state::Offline{}, nullptr, true);
    // The token is already there: the base fixture acquires it while making its own repository.
    return std::make_shared<RepositoryContext>(with_write_token(std::move(context), *token));
  }
};

TEST_F(RealizeFileLimit, NoMoreFilesAreWrittenAtOnceThanTheLimiterAllows) {
  // Well above the limit of a hundred, so a pass without a working limiter would pile up visibly
  // more.
  constexpr int kFiles = 250;
  std::vector<NodeChange> changes;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    // Each file gets its own text, so no two share a content address. The content is stored
    // through the ungated repository, as the gate would be no help yet.
    changes.push_back(change(NodeChangeAction::Add, name, kNoNode, add_file(target, name, "text " + name, kRootNode)));
  }
  auto gated = std::make_shared<GatedStore>(content);
  RepositoryRef reading = gated_repository(gated);
  // change() put the fixture's repository into each target side; without this swap the content
  // could be read past the gate.
  for (NodeChange& added : changes) added.to.repository = reading;
  auto list = std::make_shared<const std::vector<NodeChange>>(std::move(changes));
  // Spawned and not run to its end as realize() does, because the pass cannot finish while the
  // gate is closed and this thread has to open it.
  auto pass = base::spawn(realize_changes(reading, provider, list, nullptr, progress, RealizeOptions{}));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Ends as soon as the limit is reached; the deadline turns a pass that never gets there into a
  // failed check and not an endless wait.
  while (gated->waiting.load() < kFilesInFlight && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // room for any file past the limit to start
  // An expectation and not an assertion: even on a mismatch the test must go on to open the gate
  // and join the pass.
  EXPECT_EQ(gated->waiting.load(), kFilesInFlight);
  // One permit per file, enough to let all 250 reads through.
  gated->gate.add_permits(kFiles);

  auto outcome = base::block_on(pass.join());
  // The outer result tells whether the task ran to its end, the inner one whether the realization
  // succeeded.
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(outcome->has_value()) << display(*outcome);
  // Also covers the time after the gate opened, when finished files make room for waiting ones.
  EXPECT_EQ(gated->most.load(), kFilesInFlight) << "the files beyond the first hundred waited for a permit";
  // The last file of the list, which lies far beyond the first hundred.
  EXPECT_EQ(read_text(at("f249.txt")), "text f249.txt");
  EXPECT_EQ(progress->files_done.load(), uint64_t{kFiles});
}

}  // namespace
}  // namespace vesk::revision::testing

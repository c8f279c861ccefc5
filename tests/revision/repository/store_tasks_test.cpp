// The end-of-call store tasks, the process-wide store caches and the maintenance settings chosen at
// open.
#include "revision/repository/store_tasks.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/random_name.h"
#include "base/runtime/interval.h"
#include "base/runtime/runtime.h"
#include "error_set/traced_text.h"
#include "revision/repository/repository_fixture.h"
#include "revision/repository/repository_stores.h"
#include "revision/repository/store_caches.h"
#include "revision/repository/store_maintenance_settings.h"

namespace vesk::revision {
namespace {

using testing::id_of;
using testing::run;

// A content store that logs its shutdown and flushes into a list shared with the test.
class LoggingStore : public storage::testing::MemoryStore {
 public:
  // The call is logged before the result is returned, and the sync choice becomes part of the
  // text, so one list shows both the order and the kind of each flush.
  storage::Task<storage::StoreResult<void>> flush(bool sync) override {
    record(sync ? "flush sync" : "flush");
    co_return storage::StoreResult<void>{};
  }
  storage::Task<storage::StoreResult<void>> shutdown() override {
    record("shutdown");
    co_return storage::StoreResult<void>{};
  }
  // Returns a copy taken under the lock, since background tasks may append while the test is
  // reading.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Waits (bounded) until `done` holds.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// Owns one pair of stores and builds contexts that share them. A context made here carries no
// write token; a test that needs write access adds one with with_write_token.
struct Stores {
  std::shared_ptr<LoggingStore> immutable_store = std::make_shared<LoggingStore>();
  std::shared_ptr<testing::CountingMutableStore> mutable_store = std::make_shared<testing::CountingMutableStore>();

  RepositoryContext context() const {
    return new_repository_context(std::nullopt, immutable_store, mutable_store, id_of(1), id_of(2),
                                  connection_state::Offline{}, nullptr, true);
  }
};

TEST(StoreFlush, WithoutWriteAccessOnlyTheContentStoreIsFlushed) {
  Stores stores;
  spawn_store_flush(stores.context(), true);
  ASSERT_TRUE(eventually([&] { return stores.immutable_store->calls().size() == 2; }));
  EXPECT_EQ(stores.immutable_store->calls(), (std::vector<std::string>{"shutdown", "flush sync"}));
  // That something does not happen cannot be polled for, so a stray flush of the key-value store
  // gets 20 ms to show up before the count is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(stores.mutable_store->flushes.load(), 0);
}

// A content store whose flush takes a while.
class SlowFlushStore : public LoggingStore {
 public:
  // Logs only after 50 ms, so a join that returned too early would find "shutdown" alone in the
  // list.
  storage::Task<storage::StoreResult<void>> flush(bool sync) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
    co_await timer.async_wait(asio::use_awaitable);
    // The qualified name calls the base version directly; a plain flush(sync) would dispatch back
    // to this override and recurse.
    auto flushing = LoggingStore::flush(sync);
    co_return co_await std::move(flushing);
  }
};

TEST(StoreFlush, WaitingForTheBackgroundTasksWaitsForTheFlush) {
  auto slow = std::make_shared<SlowFlushStore>();
  // The key-value store is null here, which works because a flush without write access does not
  // touch that store.
  spawn_store_flush(new_repository_context(std::nullopt, slow, nullptr, id_of(1), id_of(2),
                                           connection_state::Offline{}, nullptr, true),
                    true);
  run(base::join_background_tasks());
  EXPECT_EQ(slow->calls(), (std::vector<std::string>{"shutdown", "flush sync"}));
}

TEST(StoreFlush, WithWriteAccessBothStoresAreFlushedAndTheLockIsHeldToTheEnd) {
  Stores stores;
  testing::TempDir dir;
  const int fd = ::open((dir.path() / "repo.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  auto lock = std::make_shared<base::LockFileGuard>(fd);
  // Watches the lock without owning it. The local pointer is moved into the context and the
  // context is dropped after the spawn, so from then on only the background flush can keep the
  // lock alive.
  std::weak_ptr<base::LockFileGuard> watched = lock;
  RepositoryContext context = with_write_token(stores.context(), std::nullopt);
  context = with_repository_lock(std::move(context), std::move(lock));
  spawn_store_flush(context, false);
  { RepositoryContext dropped(std::move(context)); }

  // An expired pointer means the background task has let go of the lock. The flushes are checked
  // without any further wait, so a lock released before they were done could fail the test.
  ASSERT_TRUE(eventually([&] { return watched.expired(); }));
  EXPECT_EQ(stores.immutable_store->calls(), (std::vector<std::string>{"shutdown", "flush"}));
  EXPECT_EQ(stores.mutable_store->flushes.load(), 1);
  EXPECT_FALSE(stores.mutable_store->synced.load());
}

// A content store whose flush waits a while for the key-value store's flush to start, and notes
// whether it saw that start before its own end.
class WaitingStore : public storage::testing::MemoryStore {
 public:
  explicit WaitingStore(std::shared_ptr<const testing::CountingMutableStore> other) : other_(std::move(other)) {}
  storage::Task<storage::StoreResult<void>> flush(bool) override {
    // Waits at most 40 times 5 ms, about 200 ms. The bound matters: when the stores are flushed in
    // turn, the other flush starts only after this one returns, and an endless wait would never
    // finish.
    for (int i = 0; i < 40 && other_->flushes.load() == 0; ++i) co_await base::sleep_for(std::chrono::milliseconds(5));
    // Noted before the failure is returned, so the cases where the content store fails still tell
    // whether the flushes overlapped.
    saw_other_flush = other_->flushes.load() != 0;
    if (fail) co_return std::unexpected(storage::store_error("content disk full"));
    co_return storage::StoreResult<void>{};
  }
  std::atomic<bool> saw_other_flush{false};
  std::atomic<bool> fail{false};

 private:
  std::shared_ptr<const testing::CountingMutableStore> other_;
};

// A flush of both stores puts the content store's on the disk before the keys that name it, synced
// or not; the flush before a sync of the whole directory runs both at once. Either way both run and
// the first failure is the outcome.
TEST(FlushRepositoryStores, InTurnUnlessTheWholeDirectoryIsSyncedAfter) {
  enum class Flush { Synced, Unsynced, BeforeSync };
  struct Case {
    Flush flush;
    bool content_fails, keys_fail;
    const char* failure;  // a text of the error, or none for success
  };
  const Case cases[] = {
      {Flush::Synced, false, false, nullptr},        {Flush::Unsynced, false, false, nullptr},
      {Flush::BeforeSync, false, false, nullptr},    {Flush::Synced, true, false, "content"},
      {Flush::BeforeSync, true, true, "content"},    {Flush::Unsynced, false, true, "disk full"},
      {Flush::BeforeSync, false, true, "disk full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "flush " << static_cast<int>(c.flush) << ", content fails "
                                      << c.content_fails << ", keys fail " << c.keys_fail);
    auto keys = std::make_shared<testing::CountingMutableStore>();
    auto content = std::make_shared<WaitingStore>(keys);
    content->fail = c.content_fails;
    keys->fail_flush = c.keys_fail;
    // BeforeSync takes a function of its own that has no sync argument; the other two kinds differ
    // only in the flag passed to the ordinary flush.
    auto flushed = c.flush == Flush::BeforeSync ? run(flush_repository_stores_before_sync(content, keys))
                                                : run(flush_repository_stores(content, keys, c.flush == Flush::Synced));
    EXPECT_EQ(content->saw_other_flush.load(), c.flush == Flush::BeforeSync);
    // Holds for the failing cases too: an error from the content store does not cancel the flush
    // of the keys.
    EXPECT_EQ(keys->flushes.load(), 1);
    // The flush before a directory sync reaches the key-value store unsynced, just like Unsynced.
    EXPECT_EQ(keys->synced.load(), c.flush == Flush::Synced);
    if (c.failure == nullptr) {
      EXPECT_TRUE(flushed.has_value()) << error_set::traced_to_string(flushed.error());
      continue;
    }
    ASSERT_FALSE(flushed.has_value());
    const std::string failure = error_set::traced_to_string(flushed.error());
    EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
    // Both stores' errors can contain "disk full", so the search above cannot tell them apart. The
    // word "content" can: it must appear exactly when the content store failed, including the case
    // where both fail.
    EXPECT_EQ(failure.find("content") != std::string::npos, c.content_fails) << failure;
  }
}

TEST(FinishCallStores, AWritingCallReturnsOnlyOnceBothStoresAreWritten) {
  Stores stores;
  auto repository = std::make_shared<RepositoryContext>(with_write_token(stores.context(), std::nullopt));
  auto finished = run(finish_call_stores(repository, true));
  ASSERT_TRUE(finished.has_value()) << error_set::traced_to_string(finished.error());
  // The call's own flush comes first; the background shutdown of the content store may follow.
  ASSERT_FALSE(stores.immutable_store->calls().empty());
  // Only the first entry is certain at this point, because the background task may or may not have
  // logged its own calls yet.
  EXPECT_EQ(stores.immutable_store->calls().front(), "flush sync");
  EXPECT_EQ(stores.mutable_store->flushes.load(), 1);
  EXPECT_TRUE(stores.mutable_store->synced.load());

  // Only the content store's shutdown is left to the background, which never flushes the key-value
  // store a later call may be changing.
  run(base::join_background_tasks());
  // After the join the list is complete: the first "flush sync" belongs to the call itself, the
  // other two entries to the background shutdown.
  EXPECT_EQ(stores.immutable_store->calls(), (std::vector<std::string>{"flush sync", "shutdown", "flush sync"}));
  EXPECT_EQ(stores.mutable_store->flushes.load(), 1);

  // Set only after the successful call, so the same repository now meets a failing key-value store
  // and the call must hand that error back to its caller.
  stores.mutable_store->fail_flush = true;
  auto failed = run(finish_call_stores(repository, false));
  ASSERT_FALSE(failed.has_value());
  const std::string failure = error_set::traced_to_string(failed.error());
  EXPECT_NE(failure.find("disk full"), std::string::npos) << failure;
}

TEST(FinishCallStores, AReadingCallLeavesTheFlushToTheBackground) {
  Stores stores;
  auto repository = std::make_shared<RepositoryContext>(stores.context());
  ASSERT_TRUE(run(finish_call_stores(repository, false)).has_value());
  // The call returns before its flush is known to have run, so the log may be read only after the
  // join.
  run(base::join_background_tasks());
  EXPECT_EQ(stores.immutable_store->calls(), (std::vector<std::string>{"shutdown", "flush"}));
  EXPECT_EQ(stores.mutable_store->flushes.load(), 0);
}

TEST(KeepStoresAlive, HoldsBothStoresForTheDurationOnly) {
  // Weak pointers let the test see how long the stores live without prolonging it. Once the inner
  // scope ends, Stores and the temporary context are gone and only keep_stores_alive can still
  // hold them.
  std::weak_ptr<storage::ImmutableStore> immutable_store;
  std::weak_ptr<storage::MutableStore> mutable_store;
  {
    Stores stores;
    immutable_store = stores.immutable_store;
    mutable_store = stores.mutable_store;
    keep_stores_alive(stores.context(), std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(immutable_store.expired());
  EXPECT_FALSE(mutable_store.expired());
  EXPECT_TRUE(eventually([&] { return immutable_store.expired() && mutable_store.expired(); }));
}

TEST(KeepStoresAlive, ALingerOfZeroMeansTenSeconds) {
  EXPECT_EQ(keep_alive_duration(0), std::chrono::seconds(10));
  EXPECT_EQ(keep_alive_duration(3), std::chrono::seconds(3));
  // A linger of UINT64_MAX seconds does not fit the steady clock, so the duration is capped: still
  // longer than a year, but at most half the clock's range, which leaves room to add it to the
  // current time without overflow.
  EXPECT_GT(keep_alive_duration(UINT64_MAX), std::chrono::hours(24 * 365));
  EXPECT_LE(std::chrono::steady_clock::duration(keep_alive_duration(UINT64_MAX)),
            std::chrono::steady_clock::duration::max() / 2);
}

TEST(StoreCaches, WeakEntriesAreGoneOnceEveryHolderDroppedTheStore) {
  // The path serves only as a cache key here. The caches last as long as the process, so the key
  // must not be one that another test uses.
  const std::string path = "/tmp/wt/caches/weak/immutable";
  EXPECT_EQ(cached_immutable_store(path), nullptr);
  EXPECT_EQ(cached_mutable_store(path), nullptr);
  auto store = std::make_shared<LoggingStore>();
  cache_immutable_store(path, store);
  EXPECT_EQ(cached_immutable_store(path), store);
  EXPECT_EQ(cached_immutable_store("/tmp/wt/caches/weak/other"), nullptr);
  // Drops the only strong reference; the cache entry does not count as a holder, so the next
  // lookup gives null.
  store.reset();
  EXPECT_EQ(cached_immutable_store(path), nullptr);

  auto replacement = std::make_shared<LoggingStore>();
  // A path whose store has gone can be filled again, and the lookup then returns the new store.
  cache_immutable_store(path, replacement);
  EXPECT_EQ(cached_immutable_store(path), replacement);
}

TEST(StoreCaches, InMemoryPairsAreHeldAndFoundWhole) {
  // The pairs stay for the life of the process: a path of its own keeps repeated runs apart.
  const std::string path = "/tmp/wt/caches/pairs/" + base::unpredictable_name_part() + "/.vesk";
  EXPECT_FALSE(cached_repository_stores(path).has_value());
  std::weak_ptr<storage::ImmutableStore> first;
  {
    auto immutable_store = std::make_shared<LoggingStore>();
    first = immutable_store;
    cache_repository_stores(path, immutable_store, std::make_shared<testing::CountingMutableStore>());
  }
  auto found = cached_repository_stores(path);
  ASSERT_TRUE(found.has_value());
  // The local pointers went out of scope before the lookup, so the pair was kept alive by the
  // cache itself, unlike the weak entries of single stores.
  EXPECT_EQ(found->first, first.lock());
  // The found pair is a strong holder too; while it was kept, the first store could not expire
  // below.
  found.reset();

  // Caching under the same path replaces the pair and releases the old one, which is the only way
  // shown here that a held pair goes away.
  cache_repository_stores(path, std::make_shared<LoggingStore>(), std::make_shared<testing::CountingMutableStore>());
  EXPECT_TRUE(first.expired());
  EXPECT_TRUE(cached_repository_stores(path).has_value());
}

TEST(StoreMaintenanceSettings, FollowTheMarkerTheCallAndTheStoreSection) {
  using std::chrono::seconds;
  const storage::StoreConfig only_size{.max_size = 4096};
  const storage::StoreConfig full{.max_capacity = 7, .eviction_delay = seconds(8), .max_size = 9,
                                  .compaction_delay = seconds(10)};
  struct Case {
    bool disabled;
    bool off;
    std::optional<storage::StoreConfig> section;
    StoreMaintenanceSettings expected;
  };
  // Either flag alone yields empty settings, even beside a full section. With no section the
  // defaults apply, the size being 10 GiB. A section that is present replaces those defaults as a
  // whole: only_size gives a capacity of 0 and zero delays, not 2,000,000 and 30 or 50 seconds.
  const Case cases[] = {
      {true, false, std::nullopt, {}},
      {false, true, full, {}},
      {false, false, std::nullopt, {2'000'000, 10'737'418'240ULL, seconds(30), seconds(50)}},
      {false, false, only_size, {0, 4096, seconds(0), seconds(0)}},
      {false, false, full, {7, 9, seconds(8), seconds(10)}},
  };
  for (const Case& c : cases) EXPECT_EQ(store_maintenance_settings(c.disabled, c.off, c.section), c.expected);
}

}  // namespace
}  // namespace vesk::revision

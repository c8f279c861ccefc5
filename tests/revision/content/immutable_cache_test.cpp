/*
 * Checks how cache_immutable_from_remote copies fragments from a server into a repository's local
 * store ahead of use. Content is first put on a fake server, by a writing repository or by a
 * direct insert, and then cached through a repository that lacks it; the tests compare the
 * server's count of gets with what can be found locally afterwards. SlowServer measures how many
 * gets overlap, while GatedRemote holds gets back so that a cache call and a reader meet on one
 * fragment. A fragment that cannot be fetched or is damaged leaves the call successful, but
 * failing to connect does not.
 */
#include <gtest/gtest.h>

#include "base/runtime/interval.h"
#include "base/runtime/spawn.h"
#include "revision/content/immutable_cache.h"
#include "revision/content/immutable_read.h"
#include "revision/content/immutable_write.h"
#include "revision/content/store_call_options.h"
#include "revision/util/log_capture.h"
#include "content_fixture.h"
#include "storage/fragment/content_address.h"
#include "storage/fragment/fragment_list.h"
#include "storage/write/inflight_registry.h"

namespace vesk::revision {
namespace {

using testing::bytes_of;
using testing::random_bytes;
using testing::run;
using testing::shared;

// A server whose answers take a moment, counting how many requests it holds at once.
class SlowServer : public storage::StorageClient {
 public:
  // Counts itself in before the sleep and out after it, so most ends as the highest overlap
  // reached. The answer is NotFound for any key; the cache call drops such failures, so the test
  // needs no real fragments.
  storage::Task<storage::TransportResult<storage::RemoteFragment>> get(uint32_t, storage::AddressWithId) override {
    size_t now = ++in_flight;
    size_t seen = most;
    // A failed exchange loads the current maximum into seen, so the loop goes on only while now is
    // still larger. With now at 5 and seen at 3, if another get has meanwhile stored 7, the
    // exchange fails, seen becomes 7 and the loop ends without lowering the maximum.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Suspending here lets further gets start while this one is still counted; without it the gets
    // could finish one by one and the peak would say nothing about the limit.
    co_await base::sleep_for(std::chrono::milliseconds(2));
    --in_flight;
    co_return std::unexpected(error_set::make_traced(error_set::TransportError(error_set::NotFound{})));
  }
  storage::Task<storage::TransportResult<storage::RemoteFragment>> get_alternate(uint32_t id,
                                                                                 storage::AddressWithId key) override {
    co_return co_await get(id, key);
  }
  storage::Task<storage::TransportResult<void>> put(uint32_t, storage::AddressWithId, storage::Fragment,
                                                    storage::SharedBytes) override {
    co_return storage::TransportResult<void>{};
  }
  storage::Task<storage::TransportResult<storage::VerifyResult>> verify(uint32_t, storage::AddressWithId,
                                                                        bool) override {
    co_return storage::VerifyResult{};
  }

  std::atomic<size_t> in_flight{0};
  std::atomic<size_t> most{0};
};

class SlowConnection : public RemoteConnection {
 public:
  // Sessions share the one server object, so its counters cover everything fetched over this
  // connection.
  storage::Task<storage::TransportResult<storage::StorageSession>> start_session(std::string, base::Id16) override {
    co_return storage::StorageSession{server, 1};
  }
  void begin_call(base::Id16, std::string) override {}
  ConnectionTarget target() const override { return {}; }
  std::shared_ptr<SlowServer> server = std::make_shared<SlowServer>();
};

TEST(ImmutableCacheBounds, NoMoreThanAThousandAndOneFetchesAreInFlight) {
  auto connection = std::make_shared<SlowConnection>();
  auto repo = testing::make_repository(testing::memory_store(), testing::repository_id(), {}, connection);
  std::vector<base::AddressWithId> missing(2500);
  for (size_t i = 0; i < missing.size(); ++i) {
    // The index is spread over two bytes, low byte first, to keep the keys distinct: 2499 is
    // 0x09C3 and gives C3, 09. The 1 in the third byte keeps index 0 from becoming the zero
    // address, which is skipped without a fetch.
    missing[i].address.bytes[0] = static_cast<uint8_t>(i);
    missing[i].address.bytes[1] = static_cast<uint8_t>(i >> 8);
    missing[i].address.bytes[2] = 1;
  }
  ASSERT_TRUE(run(cache_immutable_from_remote(repo, missing, true)));
  EXPECT_LE(connection->server->most.load(), kCacheTasksInFlight + 1);
  // Fetches made strictly one after another would also meet the upper bound, so the test demands
  // some overlap as well.
  EXPECT_GT(connection->server->most.load(), 1u);
}

class ImmutableCacheTest : public testing::ContentTest {
 protected:
  // Content that only the server holds in full, and its key.
  StoredObject on_server(size_t size, uint32_t seed, uint64_t fixed_size_chunk = 0) {
    auto writer = repository(true, remote_writes());
    storage::FragmentWriteOptions options = store_write_options(writer);
    options.fixed_size_chunk = fixed_size_chunk;
    content = random_bytes(size, seed);
    auto stored = run(write_immutable_content(options, writer, shared(content), base::Id16{}));
    // ASSERT macros return without a value and cannot be used in a function that returns an
    // object, so the failure is recorded by hand and an empty StoredObject goes back.
    if (!stored) {
      std::string text;
      error_set::write_display(text, stored.error());
      ADD_FAILURE() << text;
      return {};
    }
    // The counter restarts after the upload, which lets tests expect exact numbers of gets.
    server->gets = 0;
    return *stored;
  }

  // With the remote switched off, a missing fragment makes the read fail instead of being fetched,
  // so nullopt shows that the content is not complete in the local store.
  std::optional<std::vector<uint8_t>> read_locally(const RepositoryRef& repo, const base::AddressWithId& address) {
    storage::StoreOptions options = make_store_options(*repo);
    options.use_remote = false;
    auto read = run(read_immutable_content(std::nullopt, options, repo, address));
    if (!read) return std::nullopt;
    return bytes_of(*read);
  }

  std::vector<uint8_t> content;
};

TEST_F(ImmutableCacheTest, AFragmentListIsFetchedLevelByLevel) {
  // 0x40001 is 262145 bytes, which in chunks of 40 gives 6553 full leaves and one of 25 bytes.
  // Their references take 40 bytes each, 262160 in total, and are themselves split over two lists
  // under one top list.
  StoredObject stored = on_server(0x40001, 51, 40);  // a list of lists of 6,554 leaves
  auto repo = repository(true);
  // The repeated address must be fetched once and the zero address not at all, otherwise the exact
  // count below would be higher.
  std::vector<base::AddressWithId> wanted = {stored.address, stored.address, stored.address, base::AddressWithId{}};
  ASSERT_TRUE(run(cache_immutable_from_remote(repo, wanted, true)));
  EXPECT_EQ(server->gets.load(), 1 + 2 + 6554);
  EXPECT_EQ(read_locally(repo, stored.address), content);

  // A second run finds the whole tree in the local store and has nothing left to ask for.
  server->gets = 0;
  ASSERT_TRUE(run(cache_immutable_from_remote(repo, wanted, true)));
  EXPECT_EQ(server->gets.load(), 0);
}

// A chain of lists, each naming the next, deeper than any fragment tree may be.
TEST_F(ImmutableCacheTest, ListsAreFollowedNoDeeperThanTenLevels) {
  auto leaf = random_bytes(10, 56);
  storage::AddressWithId key{storage::content_address(leaf), {}};
  server->insert(key, storage::Fragment{0, 10, 10}, leaf);
  // Each round stores a list with a single entry, the previous key, and makes the list's own
  // address the new key. After eleven rounds key is the outermost list, with ten more lists below
  // it and the leaf under those.
  for (int level = 0; level < 11; ++level) {
    std::vector<uint8_t> list(storage::kFragmentReferenceBytes);
    storage::write_fragment_list_entry(list, 0, storage::FragmentReference{key.address, 0});
    key = storage::AddressWithId{storage::content_address(list), {}};
    server->insert(key, storage::Fragment{storage::FRAGMENT_FLAG_FRAGMENTED, 40, 10}, list);
  }
  auto repo = repository(true);
  ASSERT_TRUE(run(cache_immutable_from_remote(repo, {key}, true)));
  // The outermost list and the ten levels below it make 11 gets. The leaf would be the twelfth; it
  // is not asked for, and the call still succeeds.
  EXPECT_EQ(server->gets.load(), 11);
}

TEST_F(ImmutableCacheTest, WithoutFollowingOnlyTheListItselfIsStored) {
  StoredObject stored = on_server(0x50000, 52);
  auto repo = repository(true);
  ASSERT_TRUE(run(cache_immutable_from_remote(repo, {stored.address}, false)));
  EXPECT_EQ(server->gets.load(), 1);
  EXPECT_TRUE(run(has_local_payload(repo, stored.address)));
  // The list's payload is held, but the leaves it names are not, so a purely local read of the
  // content has to fail.
  EXPECT_FALSE(read_locally(repo, stored.address));
}

TEST_F(ImmutableCacheTest, ACorruptFragmentIsDroppedAndNotCached) {
  auto good = random_bytes(3000, 53);
  auto bad = random_bytes(3000, 54);
  storage::AddressWithId good_key{storage::content_address(good), {}};
  storage::AddressWithId bad_key{storage::content_address(bad), {}};
  auto damaged = bad;
  // One flipped bit is enough: the payload keeps its length of 3000 but no longer hashes to the
  // address it is served under.
  damaged[100] ^= 1;
  server->insert(good_key, storage::Fragment{0, 3000, 3000}, good);
  server->insert(bad_key, storage::Fragment{0, 3000, 3000}, damaged);
  auto repo = repository(true);
  ASSERT_TRUE(run(cache_immutable_from_remote(repo, {good_key, bad_key},
                                              true)));
  EXPECT_TRUE(run(has_local_payload(repo, good_key)));
  // The store is asked by hash alone, so an entry with the same address under another id would be
  // noticed too.
  auto entry = run(repo->immutable_store()->query(to_partition(repo->repository_id()), bad_key,
                                                  storage::QueryMatch::MatchHash));
  EXPECT_FALSE(entry && entry->match != storage::QueryMatch::MatchNone);
}

TEST_F(ImmutableCacheTest, FailedFetchesAreDroppedSilently) {
  StoredObject stored = on_server(2000, 55);
  // The failure concerns the fetch and not the connection, so the call reports success and the
  // fragment is simply absent afterwards.
  server->get_failures = {error_set::ErrorKind::NotAuthorized};
  auto repo = repository(true);
  ASSERT_TRUE(run(cache_immutable_from_remote(repo, {stored.address}, true)));
  EXPECT_FALSE(run(has_local_payload(repo, stored.address)));
}

TEST_F(ImmutableCacheTest, AnEmptyListStillStartsASessionAndReportsNothingCached) {
  testing::LogCapture log;
  auto repo = repository(true);
  // The zero address is taken out before counting, which gives 0 / 0 in the log, yet the session
  // is started regardless of whether anything remains to be fetched.
  ASSERT_TRUE(run(cache_immutable_from_remote(repo, {base::AddressWithId{}}, true)));
  EXPECT_EQ(connection->sessions.load(), 1);
  EXPECT_EQ(server->gets.load(), 0);
  EXPECT_TRUE(log.contains("Cached 0 / 0 immutable fragments from remote in "));
}

TEST_F(ImmutableCacheTest, AnOfflineRepositoryFailsToConnect) {
  auto repo = repository(false);
  // Even with nothing to fetch the call must fail, because it connects before it looks at the
  // list.
  auto cached = run(cache_immutable_from_remote(repo, {}, true));
  ASSERT_FALSE(cached);
  EXPECT_EQ(cached.error().inner.kind(), error_set::ErrorKind::NoRemote);
  std::string text;
  error_set::write_display(text, cached.error());
  EXPECT_EQ(text, "No remote configured");
  EXPECT_TRUE(testing::trace_has(cached.error(), "connecting to remote for cache"));
}

// A server that holds every get until it is opened.
class GatedRemote : public storage::testing::MemoryRemote {
 public:
  // The arrival is counted before the wait, so a test can see that a get has reached the server
  // while it is still unanswered. The base class answers, and counts the get, only once the gate
  // is open.
  storage::Task<storage::TransportResult<storage::RemoteFragment>> get(uint32_t session,
                                                                      storage::AddressWithId address) override {
    ++held;
    while (!open.load()) co_await base::sleep_for(std::chrono::milliseconds(1));
    co_return co_await MemoryRemote::get(session, address);
  }

  // Never lowered: it tells how many gets have arrived so far, not how many are waiting now.
  std::atomic<int> held{0};
  std::atomic<bool> open{false};
};

// One fetch of a fragment is under way, by the cache or by a reader that keeps what it fetches, when
// the other one comes to the same fragment: the second waits for the first instead of asking the
// server, and ends with the fragment all the same.
class FetchOnceTest : public ::testing::TestWithParam<bool> {
 protected:
  // The repository and key are taken by value because the coroutine runs on after it is spawned
  // and must own what it uses.
  asio::awaitable<bool> cache(RepositoryRef repo, storage::AddressWithId key) {
    std::vector<base::AddressWithId> wanted{key};
    auto cached = co_await cache_immutable_from_remote(std::move(repo), std::move(wanted), true);
    co_return cached.has_value();
  }
  asio::awaitable<bool> read(RepositoryRef repo, storage::AddressWithId key) {
    storage::StoreOptions options = make_store_options(*repo);
    // Makes the reader store what it fetches; the test expects the payload to be held locally
    // whichever side did the fetching.
    options.local_cache = true;
    auto read = co_await read_immutable_content(std::nullopt, options, std::move(repo), key);
    co_return read && testing::bytes_of(*read) == content;
  }
  asio::awaitable<bool> step(bool cache_step, RepositoryRef repo, storage::AddressWithId key) {
    if (cache_step) co_return co_await cache(std::move(repo), key);
    co_return co_await read(std::move(repo), key);
  }
  // The first step until the server holds its get, the second until it waits for that fetch (or,
  // without the fetch table, until it asks the server too), then both to their end.
  asio::awaitable<bool> both(RepositoryRef repo, storage::AddressWithId key) {
    const bool cache_first = GetParam();
    auto first = base::spawn(step(cache_first, repo, key));
    while (server->held.load() == 0) co_await base::sleep_for(std::chrono::milliseconds(1));
    auto second = base::spawn(step(!cache_first, repo, key));
    const storage::PartitionId partition = to_partition(repo->repository_id());
    // The wait ends when the second step is waiting on the first one's fetch, when a second get
    // reaches the server, or after 5000 turns of at least a millisecond each, so a missed meeting
    // ends in a failed check and not in a hang.
    for (int waited = 0; waited < 5000 && server->held.load() == 1; ++waited) {
      std::shared_ptr<storage::Signal> fetch = storage::find_inflight_fetch(partition, key);
      if (fetch && fetch->waiting() > 0) break;
      co_await base::sleep_for(std::chrono::milliseconds(1));
    }
    // Opening the gate any earlier could let the first fetch finish before the second step
    // arrives, and the two would never meet.
    server->open = true;
    auto first_done = co_await first.join();
    auto second_done = co_await second.join();
    co_return first_done && *first_done && second_done && *second_done;
  }

  std::vector<uint8_t> content = testing::random_bytes(3000, 61);
  // Must stay declared before connection, whose initializer uses it; members are initialized in
  // the order of declaration.
  std::shared_ptr<GatedRemote> server = std::make_shared<GatedRemote>();
  std::shared_ptr<testing::FakeConnection> connection = std::make_shared<testing::FakeConnection>(server);
};

TEST_P(FetchOnceTest, TheServerIsAskedOnce) {
  storage::AddressWithId key{storage::content_address(content), {}};
  server->insert(key, storage::Fragment{0, 3000, 3000}, content);
  auto repo = testing::make_repository(testing::memory_store(), testing::repository_id(), {}, connection);
  EXPECT_TRUE(run(both(repo, key)));
  EXPECT_EQ(server->gets.load(), 1);
  EXPECT_TRUE(run(has_local_payload(repo, key)));
}

// Bool runs the test with false, where the reader fetches and the cache call waits, and with true,
// where the roles are swapped.
INSTANTIATE_TEST_SUITE_P(CacheFirstOrReaderFirst, FetchOnceTest, ::testing::Bool());

}  // namespace
}  // namespace vesk::revision

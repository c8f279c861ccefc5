// The modification-time records: one per path with letter case folded, read as none when missing or
// unreadable, written only through a context that may write and only for times old enough, and
// batches that go on past a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/runtime/interval.h"
#include "base/runtime/spawn.h"
#include "revision/scan/mtime_records.h"
#include "revision/scan/tree_preload.h"
#include "revision/state/state.h"
#include "scan_fixture.h"
#include "storage/local/mutable_store.h"

namespace vesk::revision::testing {
namespace {

using MtimeRecords = WorkingTreeTest;
using namespace std::chrono_literals;

constexpr int kPreloadedRecords = 3000;  // in every group, several to a bucket

// A key-value store on disk that holds a record for each of `keys`, reopened so that none of its
// buckets is in memory.
std::shared_ptr<storage::LocalMutableStore> reopened_store_with(const std::filesystem::path& root,
                                                                const base::Id16& repository_id,
                                                                const std::vector<base::Address>& keys) {
  storage::MutableStoreOptions on_disk;
  on_disk.root = root;
  {
    auto writing = storage::LocalMutableStore::open(on_disk).value();
    std::vector<storage::MutableStoreItem> items;
    for (size_t i = 0; i < keys.size(); ++i) items.push_back({keys[i].bytes, base::address32_from_u64(1000 + i).bytes});
    EXPECT_TRUE(writing->store_batch_now(repository_id.bytes, std::move(items), 0).has_value());
    EXPECT_TRUE(writing->flush_now(true).has_value());
  }
  return *storage::LocalMutableStore::open(on_disk);
}

int records_at_hand(const RepositoryContext& repo, const std::vector<base::Address>& keys) {
  const auto found = file_mtimes_at_hand(repo, keys);
  int at_hand = 0;
  for (size_t i = 0; i < keys.size(); ++i) at_hand += found[i] && found[i]->mtime_ms == 1000 + i ? 1 : 0;
  return at_hand;
}

// Records `stamp` for `path` as read just now.
void record(const RepositoryRef& repo, std::string_view path, const FileStamp& stamp) {
  run(record_file_mtime(repo, repo_path_from_str(path), stamp, now_unix_millis()));
}

uint64_t loaded_time(const RepositoryRef& repo, std::string_view path) {
  return run(load_file_mtime(repo, repo_path_from_str(path))).mtime_ms;
}

TEST_F(MtimeRecords, ARecordIsReadBackUnderEveryLetterCaseOfItsPath) {
  auto repo = repository();
  EXPECT_EQ(run(load_file_mtime(repo, repo_path_from_str("Dir/File.txt"))), FileMtimeRecord{});
  record(repo, "Dir/File.txt", stamp_at(1234567, 3));
  EXPECT_EQ(run(load_file_mtime(repo, repo_path_from_str("dir/file.TXT"))), file_mtime_record_of(stamp_at(1234567, 3)));
  EXPECT_EQ(run(load_file_mtime(repo, repo_path_from_str("dir/other.txt"))), FileMtimeRecord{});
  // Full lower-casing, not ASCII folding.
  EXPECT_EQ(file_mtime_key(instance_id, repo_path_from_str("ÄRGER")),
            file_mtime_key(instance_id, repo_path_from_str("ärger")));
  EXPECT_NE(file_mtime_key(instance_id, repo_path_from_str("a")), file_mtime_key(id_of(0x12), repo_path_from_str("a")));
  // A key is the hash of the store's key namespace, the record's name, the working copy's instance
  // id and the lower-case path, as stored records are found: for paths of one block's room and past
  // it, one at a time and as a scan makes them for many paths at once.
  const FileMtimeKeys keys(instance_id);
  auto bytes = [](std::string_view text) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  };
  const std::vector<std::string> lowers = {std::string(), std::string("dir/file.txt"), std::string(35, 'a'),
                                           std::string(36, 'b'), std::string(300, 'c'), std::string("d/e")};
  PrefixHashBatch batch = keys.batch();
  std::vector<base::Address> stored;
  for (const std::string& lower : lowers) {
    stored.push_back(hash_four_parts(bytes("zub"), bytes("file-mtime"), instance_id.bytes, bytes(lower)));
    EXPECT_EQ(file_mtime_key_of_lower(instance_id, lower), stored.back()) << lower.size();
    EXPECT_EQ(keys.of_lower(lower), stored.back()) << lower.size();
    batch.add(lower);
  }
  std::vector<base::Address> batched;
  batch.finish(batched);
  EXPECT_EQ(batched, stored);
}

// The value holds the time in milliseconds, little-endian, in its first eight bytes, as an older
// version wrote it alone; then a mark and the nanoseconds within the millisecond, the change time,
// the inode and the low 32 bits of the size, each little-endian.
TEST_F(MtimeRecords, TheValueHoldsTheTimeInItsFirstEightBytesAndTheStampAfterThem) {
  auto repo = repository();
  const FileStamp stamp{0x0000010203040506, 0x000A0B0C, 0x1112131415161718, 0x2122232425262728, 0x3132333435363738};
  record(repo, "a", stamp);
  const MutableStoreKey key{file_mtime_key(instance_id, repo_path_from_str("a")).bytes,
                            storage::StorePartition::Untyped};
  storage::MutableValue value = *mutable_store->raw(repository_id, key);
  const storage::MutableValue expected = {
      0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00,  // milliseconds
      0x0C, 0x0B, 0x0A, 0x80,                          // marked, nanoseconds within the millisecond
      0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11,  // change time
      0x28, 0x27, 0x26, 0x25, 0x24, 0x23, 0x22, 0x21,  // inode
      0x38, 0x37, 0x36, 0x35,                          // size, low 32 bits
  };
  EXPECT_EQ(value, expected);
  EXPECT_EQ(file_mtime_record_from_value(expected), file_mtime_record_of(stamp));
  // Bytes after the first eight do not enter the time.
  value[20] = 0xFF;
  mutable_store->put(repository_id, key, value);
  EXPECT_EQ(loaded_time(repo, "a"), 0x0000010203040506u);
}

// No record is written for a time too recent to vouch for: a change just after the read may carry a
// time just before it, which the record would then take for the content read.
TEST_F(MtimeRecords, NoRecordIsWrittenForATimeTooRecentToVouchFor) {
  auto repo = repository();
  const uint64_t now = static_cast<uint64_t>(now_unix_millis());
  auto changed_at = [](uint64_t mtime_ms, uint64_t ctime_ms) {
    FileStamp stamp = stamp_at(mtime_ms, 4);
    stamp.ctime_ns = static_cast<int64_t>(ctime_ms) * 1000000;
    return stamp;
  };
  struct Case {
    const char* name;
    FileStamp stamp;
    bool recorded;
  };
  const Case cases[] = {
      {"both times a second old", changed_at(now - 1000, now - 1000), true},
      {"modified just now", changed_at(now - 10, now - 10), false},
      {"times put back just now", changed_at(now - 3600000, now - 10), false},
      {"modified in the future", changed_at(now + 3600000, now - 1000), false},
      {"time before the epoch", changed_at(0, now - 1000), false},
  };
  for (const Case& c : cases) {
    const std::string path = std::string("f ") + c.name;
    record(repo, path, c.stamp);
    EXPECT_EQ(recorded_mtime(path).has_value(), c.recorded) << c.name;
  }
}

TEST_F(MtimeRecords, AContextWithoutWriteTokenRecordsNothing) {
  record(repository(), "a", stamp_at(10, 1));
  auto reader = repository({.writable = false});
  record(reader, "a", stamp_at(20, 1));
  run(forget_file_mtime(reader, repo_path_from_str("a")));
  EXPECT_EQ(loaded_time(reader, "a"), 10u);
  run(forget_file_mtime(repository(), repo_path_from_str("a")));
  EXPECT_EQ(loaded_time(reader, "a"), 0u);
}

TEST_F(MtimeRecords, StoreFailuresAreDroppedAndFailedReadsGiveZero) {
  auto repo = repository();
  record(repo, "a", stamp_at(10, 1));
  mutable_store->fail_stores = error_set::ErrorKind::Internal;
  record(repo, "a", stamp_at(20, 1));
  mutable_store->fail_stores.reset();
  EXPECT_EQ(loaded_time(repo, "a"), 10u);
  mutable_store->fail_gets = error_set::ErrorKind::Disconnected;
  EXPECT_EQ(run(load_file_mtime(repo, repo_path_from_str("a"))), FileMtimeRecord{});
}

TEST_F(MtimeRecords, ABatchStoresEveryEntryInOrderPastAFailedOne) {
  const base::Address a = file_mtime_key(instance_id, repo_path_from_str("a"));
  const base::Address b = file_mtime_key(instance_id, repo_path_from_str("b"));
  const base::Address c = file_mtime_key(instance_id, repo_path_from_str("c"));
  run(finish_state_scan_entry({}, mutable_store, repository_id));
  EXPECT_EQ(mutable_store->stores.load(), 0);
  mutable_store->fail_store_key = b.bytes;
  auto at = [](uint64_t ms) { return file_mtime_record_of(stamp_at(ms, 1)); };
  run(finish_state_scan_entry({{a, at(1)}, {b, at(2)}, {c, at(3)}}, mutable_store, repository_id));
  EXPECT_EQ(mutable_store->stores.load(), 3);
  EXPECT_EQ(recorded_mtime("a"), 1u);
  EXPECT_EQ(recorded_mtime("b"), std::nullopt);
  EXPECT_EQ(recorded_mtime("c"), 3u);
}

// The preload of a key-value store on disk puts every record into memory, the store's groups shared
// out among its jobs, and a preload asked for while a started one runs returns only once that one's
// loads have ended: each case looks the records up "at hand" right after its preload, where a
// missed group or an early return leaves records that are not.
TEST_F(MtimeRecords, APreloadPutsEveryRecordOfAStoreOnDiskInMemory) {
  struct Case {
    const char* name;
    bool started_before;  // a background preload is started just before
  };
  constexpr int kRecords = kPreloadedRecords;
  for (const Case& c : {Case{"a preload alone", false}, Case{"a preload while a started one runs", true}}) {
    SCOPED_TRACE(c.name);
    TempDir store_dir;
    std::vector<base::Address> keys;
    for (int i = 0; i < kRecords; ++i) keys.push_back(file_mtime_key(instance_id, repo_path_from_str("f" + std::to_string(i))));
    std::shared_ptr<storage::LocalMutableStore> reopened = reopened_store_with(store_dir.path(), repository_id, keys);
    auto repo = std::make_shared<RepositoryContext>(new_repository_context(
        std::nullopt, content, reopened, repository_id, instance_id, connection_state::Offline{}, nullptr, true));
    const auto before = file_mtimes_at_hand(*repo, keys);
    EXPECT_EQ(std::count(before.begin(), before.end(), std::nullopt), kRecords) << "buckets were in memory already";

    auto preloading = [](RepositoryRef repo, bool started_before) -> asio::awaitable<void> {
      if (started_before) start_file_mtime_preload(repo->mutable_store());
      co_await preload_file_mtimes(repo);
    };
    run(preloading(repo, c.started_before));
    const auto after = file_mtimes_at_hand(*repo, keys);
    int at_hand = 0;
    for (int i = 0; i < kRecords; ++i) at_hand += after[i] && after[i]->mtime_ms == uint64_t(1000 + i) ? 1 : 0;
    EXPECT_EQ(at_hand, kRecords);
  }
}

// The blocking lookup answers every key of a store on disk whose buckets are not in memory: a
// stored record with its time, an unknown key with an empty one (no record), where the lookup at hand answers
// none of them.
TEST_F(MtimeRecords, TheBlockingLookupReadsTheRecordsNotInMemory) {
  TempDir store_dir;
  std::vector<base::Address> keys;
  for (int i = 0; i < kPreloadedRecords; ++i) {
    keys.push_back(file_mtime_key(instance_id, repo_path_from_str("f" + std::to_string(i))));
  }
  std::shared_ptr<storage::LocalMutableStore> reopened = reopened_store_with(store_dir.path(), repository_id, keys);
  auto repo = std::make_shared<RepositoryContext>(new_repository_context(
      std::nullopt, content, reopened, repository_id, instance_id, connection_state::Offline{}, nullptr, true));
  std::vector<base::Address> asked = keys;
  asked.push_back(file_mtime_key(instance_id, repo_path_from_str("never recorded")));
  const auto at_hand = file_mtimes_at_hand(*repo, asked);
  EXPECT_EQ(std::count(at_hand.begin(), at_hand.end(), std::nullopt), kPreloadedRecords + 1);
  const auto found = file_mtimes_now(*repo, asked);
  ASSERT_EQ(found.size(), asked.size());
  for (int i = 0; i < kPreloadedRecords; ++i) {
    ASSERT_TRUE(found[i].has_value()) << i;
    EXPECT_EQ(found[i]->mtime_ms, uint64_t(1000 + i)) << i;
  }
  EXPECT_EQ(found.back(), std::optional<FileMtimeRecord>(FileMtimeRecord{}));
}

// A scan's preload of the records over a repository context: without the signal of a preload its
// opening started, it loads every record itself; with one, it loads nothing again and raises its own
// signal only once the carried one is raised, so that no directory compares its files before the
// opening's preload has put the records in memory. The carried signal here is a stand-in that loads
// nothing, so records found at hand tell that the scan's preload walked the store.
TEST_F(MtimeRecords, AScanPreloadWalksTheStoreOnlyWithoutTheOpeningsPreloadAndWaitsForThatOne) {
  struct Case {
    const char* name;
    bool carried;        // the context carries an opening's preload signal
    bool raised_before;  // that signal is raised before the scan's preload starts
    int at_hand;         // records in memory once the scan's preload has finished
  };
  const Case cases[] = {
      {"no preload at the opening", false, false, kPreloadedRecords},
      {"the opening's preload ended", true, true, 0},
      {"the opening's preload still runs", true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir store_dir;
    std::vector<base::Address> keys;
    for (int i = 0; i < kPreloadedRecords; ++i) {
      keys.push_back(file_mtime_key(instance_id, repo_path_from_str("f" + std::to_string(i))));
    }
    auto store = reopened_store_with(store_dir.path(), repository_id, keys);
    auto carried = c.carried ? std::make_shared<MtimesLoaded>() : nullptr;
    if (carried && c.raised_before) carried->raise();
    auto repo = std::make_shared<RepositoryContext>(with_mtimes_preload(
        new_repository_context(std::nullopt, content, store, repository_id, instance_id, connection_state::Offline{},
                               nullptr, true),
        carried));
    struct Seen {
      bool raised_while_carried_pending = false;
    };
    auto scanning = [](RepositoryRef repo, std::shared_ptr<MtimesLoaded> carried) -> asio::awaitable<Seen> {
      const ScanHandles side = make_scan_handles(repo, new_empty_state());
      TreePreload preload(side, side);
      Seen seen;
      if (carried) {
        co_await base::sleep_for(20ms);
        bool passed = false;
        auto waiting = [](std::shared_ptr<MtimesLoaded> loaded, bool& passed) -> asio::awaitable<void> {
          co_await loaded->wait();
          passed = true;
        };
        auto waiter = base::spawn(waiting(preload.mtimes_loaded(), passed));
        co_await base::sleep_for(5ms);
        seen.raised_while_carried_pending = passed && !carried->raised();
        carried->raise();
        auto joined = co_await waiter.join();
        EXPECT_TRUE(joined.has_value());
      }
      co_await preload.mtimes_loaded()->wait();
      co_await preload.finish();
      co_return seen;
    };
    const Seen seen = run(scanning(repo, carried));
    EXPECT_FALSE(seen.raised_while_carried_pending) << "the scan compared files before the opening's preload ended";
    EXPECT_EQ(records_at_hand(*repo, keys), c.at_hand);
  }
}

// The preload an opening starts gives back its signal, raised once every record is in memory; a
// second start while it runs gives back the same signal and starts nothing.
TEST_F(MtimeRecords, AStartedPreloadGivesBackTheSignalItRaisesOnceTheRecordsAreInMemory) {
  TempDir store_dir;
  std::vector<base::Address> keys;
  for (int i = 0; i < kPreloadedRecords; ++i) {
    keys.push_back(file_mtime_key(instance_id, repo_path_from_str("f" + std::to_string(i))));
  }
  auto store = reopened_store_with(store_dir.path(), repository_id, keys);
  auto repo = std::make_shared<RepositoryContext>(new_repository_context(
      std::nullopt, content, store, repository_id, instance_id, connection_state::Offline{}, nullptr, true));
  auto starting = [](MutableStoreHandle store) -> asio::awaitable<bool> {
    std::shared_ptr<MtimesLoaded> first = start_file_mtime_preload(store);
    std::shared_ptr<MtimesLoaded> second = start_file_mtime_preload(store);
    if (!first || first != second) co_return false;
    co_await first->wait();
    co_return true;
  };
  EXPECT_TRUE(run(starting(store))) << "the two starts did not share one signal";
  EXPECT_EQ(records_at_hand(*repo, keys), kPreloadedRecords);
  EXPECT_EQ(start_file_mtime_preload(mutable_store), nullptr) << "a store in memory has nothing to preload";
}

}  // namespace
}  // namespace vesk::revision::testing

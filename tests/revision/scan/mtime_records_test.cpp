// The modification-time records: one per path with letter case folded, read as 0 when missing or
// unreadable, written only through a context that may write, and batches that go on past a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "revision/scan/mtime_records.h"
#include "scan_fixture.h"
#include "storage/local/mutable_store.h"

namespace vesk::revision::testing {
namespace {

using MtimeRecords = WorkingTreeTest;

TEST_F(MtimeRecords, ARecordIsReadBackUnderEveryLetterCaseOfItsPath) {
  auto repo = repository();
  EXPECT_EQ(run(load_file_mtime(repo, repo_path_from_str("Dir/File.txt"))), 0u);
  run(record_file_mtime(repo, repo_path_from_str("Dir/File.txt"), 1234567));
  EXPECT_EQ(run(load_file_mtime(repo, repo_path_from_str("dir/file.TXT"))), 1234567u);
  EXPECT_EQ(run(load_file_mtime(repo, repo_path_from_str("dir/other.txt"))), 0u);
  // Full lower-casing, not ASCII folding.
  EXPECT_EQ(file_mtime_key(instance_id, repo_path_from_str("ÄRGER")),
            file_mtime_key(instance_id, repo_path_from_str("ärger")));
  EXPECT_NE(file_mtime_key(instance_id, repo_path_from_str("a")), file_mtime_key(id_of(0x12), repo_path_from_str("a")));
}

TEST_F(MtimeRecords, TheValueHoldsTheTimeLittleEndianInItsFirstEightBytes) {
  auto repo = repository();
  run(record_file_mtime(repo, repo_path_from_str("a"), 0x0102030405060708));
  const MutableStoreKey key{file_mtime_key(instance_id, repo_path_from_str("a")).bytes,
                            storage::StorePartition::Untyped};
  storage::MutableValue value = *mutable_store->raw(repository_id, key);
  EXPECT_EQ(value[0], 0x08);
  EXPECT_EQ(value[7], 0x01);
  for (size_t i = 8; i < value.size(); ++i) EXPECT_EQ(value[i], 0) << i;
  // Bytes after the first eight do not enter the time.
  value[20] = 0xFF;
  mutable_store->put(repository_id, key, value);
  EXPECT_EQ(run(load_file_mtime(repo, repo_path_from_str("a"))), 0x0102030405060708u);
}

TEST_F(MtimeRecords, AContextWithoutWriteTokenRecordsNothing) {
  run(record_file_mtime(repository(), repo_path_from_str("a"), 10));
  auto reader = repository({.writable = false});
  run(record_file_mtime(reader, repo_path_from_str("a"), 20));
  EXPECT_EQ(run(load_file_mtime(reader, repo_path_from_str("a"))), 10u);
}

TEST_F(MtimeRecords, StoreFailuresAreDroppedAndFailedReadsGiveZero) {
  auto repo = repository();
  run(record_file_mtime(repo, repo_path_from_str("a"), 10));
  mutable_store->fail_stores = error_set::ErrorKind::Internal;
  run(record_file_mtime(repo, repo_path_from_str("a"), 20));
  mutable_store->fail_stores.reset();
  EXPECT_EQ(run(load_file_mtime(repo, repo_path_from_str("a"))), 10u);
  mutable_store->fail_gets = error_set::ErrorKind::Disconnected;
  EXPECT_EQ(run(load_file_mtime(repo, repo_path_from_str("a"))), 0u);
}

TEST_F(MtimeRecords, ABatchStoresEveryEntryInOrderPastAFailedOne) {
  const base::Address a = file_mtime_key(instance_id, repo_path_from_str("a"));
  const base::Address b = file_mtime_key(instance_id, repo_path_from_str("b"));
  const base::Address c = file_mtime_key(instance_id, repo_path_from_str("c"));
  run(finish_state_scan_entry({}, mutable_store, repository_id));
  EXPECT_EQ(mutable_store->stores.load(), 0);
  mutable_store->fail_store_key = b.bytes;
  run(finish_state_scan_entry({{a, 1}, {b, 2}, {c, 3}}, mutable_store, repository_id));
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
  constexpr int kRecords = 3000;  // in every group, several to a bucket
  for (const Case& c : {Case{"a preload alone", false}, Case{"a preload while a started one runs", true}}) {
    SCOPED_TRACE(c.name);
    TempDir store_dir;
    storage::MutableStoreOptions on_disk;
    on_disk.root = store_dir.path();
    std::vector<base::Address> keys;
    for (int i = 0; i < kRecords; ++i) keys.push_back(file_mtime_key(instance_id, repo_path_from_str("f" + std::to_string(i))));
    {
      auto writing = *storage::LocalMutableStore::open(on_disk);
      std::vector<storage::MutableStoreItem> items;
      for (int i = 0; i < kRecords; ++i) items.push_back({keys[i].bytes, base::address32_from_u64(1000 + i).bytes});
      ASSERT_TRUE(writing->store_batch_now(repository_id.bytes, std::move(items), 0).has_value());
      ASSERT_TRUE(writing->flush_now(true).has_value());
    }
    std::shared_ptr<storage::LocalMutableStore> reopened = *storage::LocalMutableStore::open(on_disk);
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
    for (int i = 0; i < kRecords; ++i) at_hand += after[i] == std::optional<uint64_t>(1000 + i) ? 1 : 0;
    EXPECT_EQ(at_hand, kRecords);
  }
}

}  // namespace
}  // namespace vesk::revision::testing

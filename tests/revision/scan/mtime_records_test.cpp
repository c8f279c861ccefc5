// The modification-time records: one per path with letter case folded, read as 0 when missing or
// unreadable, written only through a context that may write, and batches that go on past a failure.
#include <gtest/gtest.h>

#include "revision/scan/mtime_records.h"
#include "scan_fixture.h"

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

}  // namespace
}  // namespace vesk::revision::testing

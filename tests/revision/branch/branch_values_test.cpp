/*
 * Stores single branch values with store_branch_value, reads them back with load_branch_value, and
 * checks the address, the log records or the error that comes out. The tests share the BranchTest
 * fixture: repository() gives the handle, writable unless told otherwise, and mutable_store is the
 * double behind it, which can be told to fail its gets or its stores. Where a test must not depend
 * on both functions agreeing with each other, it fills or inspects the double directly.
 */
#include "revision/branch/branch_values.h"

#include <gtest/gtest.h>

#include "branch_fixture.h"
#include "../util/log_capture.h"

namespace vesk::revision::testing {
namespace {

using error_set::ErrorKind;

class BranchValues : public BranchTest {};

TEST_F(BranchValues, StoredValueLoadsBackAndBothAccessesAreLoggedAtDetailLevel) {
  LogCapture log;
  base::Id16 branch;
  // Only the last of the 16 bytes is set, so the hex text is 31 zeros and a 1: fifteen zero bytes
  // give 30 digits and 0x01 gives "01".
  branch.bytes[15] = 0x01;
  auto repo = repository();
  ASSERT_TRUE(run(store_branch_value(repo, kBranchHeadValue, {branch, address_of(0xC3)})));
  auto loaded = run(load_branch_value(repo, kBranchHeadValue, branch));
  ASSERT_TRUE(loaded) << failure_of(loaded).second;
  EXPECT_EQ(*loaded, address_of(0xC3));

  const std::string branch_hex = std::string(31, '0') + "1";
  const std::string repository_hex = base::id16_to_hex_string(repository_id);
  const std::string value_hex = base::address32_to_hex_string(address_of(0xC3));
  const auto records = log.take();
  // One record per access, in call order. The capture has to exist before the first store, and one
  // more captured message from either call would break the count.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, 2u);
  EXPECT_EQ(records[0].target, "vesk_revision::branch");
  EXPECT_EQ(records[0].message,
            "Store branch-head = " + value_hex + " for branch " + branch_hex + " repository " + repository_hex);
  EXPECT_EQ(records[1].level, 2u);
  EXPECT_EQ(records[1].message,
            "Load branch-head for branch " + branch_hex + " repository " + repository_hex + ": " + value_hex);
}

TEST_F(BranchValues, ValuesOfOtherBranchesAndNamesStayApart) {
  auto repo = repository();
  // Three different addresses show which part of the key was lost. If the value name were ignored,
  // the second store would replace address 1 with 2; if the branch were ignored, the third would
  // replace it with 3.
  ASSERT_TRUE(run(store_branch_value(repo, kBranchHeadValue, {id_of(1), address_of(1)})));
  ASSERT_TRUE(run(store_branch_value(repo, kBranchHeadHistoryValue, {id_of(1), address_of(2)})));
  ASSERT_TRUE(run(store_branch_value(repo, kBranchHeadValue, {id_of(2), address_of(3)})));
  EXPECT_EQ(*run(load_branch_value(repo, kBranchHeadValue, id_of(1))), address_of(1));
  EXPECT_EQ(*run(load_branch_value(repo, kBranchHeadHistoryValue, id_of(1))), address_of(2));
  EXPECT_EQ(*run(load_branch_value(repo, kBranchHeadValue, id_of(2))), address_of(3));
}

TEST_F(BranchValues, MissingAndZeroedValuesAreBranchNotFoundWithTheIdInHex) {
  auto repo = repository();
  // Branch 0xAB first gets a real address and then the zero address, while 0xCD is never stored. A
  // load must not hand out the zero address as a value, so both end in the same error.
  ASSERT_TRUE(run(store_branch_value(repo, kBranchMetadataValue, {id_of(0xAB), address_of(9)})));
  ASSERT_TRUE(run(store_branch_value(repo, kBranchMetadataValue, {id_of(0xAB), base::Address{}})));
  for (const base::Id16& branch : {id_of(0xAB), id_of(0xCD)}) {
    auto loaded = run(load_branch_value(repo, kBranchMetadataValue, branch));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(failure_of(loaded), std::pair(ErrorKind::BranchNotFound, base::id16_to_hex_string(branch)));
    EXPECT_FALSE(trace_has(loaded.error(), kFailedToLoadDataFromMutableStore));
    EXPECT_EQ(loaded.error().trace.locations.size(), 1u);
  }
}

TEST_F(BranchValues, StoreFailuresOtherThanAbsenceKeepTheirKindWithTheLoadContext) {
  const struct {
    ErrorKind store_kind;
    ErrorKind branch_kind;
    size_t messages;  // how often the context is attached
  } cases[] = {
      {ErrorKind::Disconnected, ErrorKind::Disconnected, 2},
      {ErrorKind::SlowDown, ErrorKind::SlowDown, 2},
      {ErrorKind::Internal, ErrorKind::Internal, 1},
  };
  auto repo = repository();
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.store_kind));
    mutable_store->fail_gets = c.store_kind;
    // Nothing is stored for this branch, so a load that took the failed read for absence would
    // answer BranchNotFound instead of the store's kind.
    auto loaded = run(load_branch_value(repo, kBranchHeadValue, id_of(1)));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().inner.kind(), c.branch_kind);
    EXPECT_EQ(trace_count(loaded.error(), kFailedToLoadDataFromMutableStore), c.messages);
  }
}

TEST_F(BranchValues, StoreWithoutWriteTokenIsRefusedAfterItsLogRecordAndLeavesTheStoreAlone) {
  LogCapture log;
  auto read_only = repository(/*writable=*/false);
  auto stored = run(store_branch_value(read_only, kBranchHeadValue, {id_of(1), address_of(1)}));
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().inner.kind(), ErrorKind::WriteRequired);
  // The refusal comes before the mutable store is called, but after the log line, so a "Store"
  // record alone does not prove that a value was written.
  EXPECT_EQ(mutable_store->stores, 0);
  EXPECT_TRUE(log.contains("Store branch-head = "));

  // The value is put in without store_branch_value, which this handle cannot use. The load through
  // the same handle then shows that reading needs no write token.
  put_value(kBranchHeadValue, id_of(1), address_of(4));
  EXPECT_EQ(*run(load_branch_value(read_only, kBranchHeadValue, id_of(1))), address_of(4));
}

TEST_F(BranchValues, FailedStoreKeepsItsKindWithTheStoreContext) {
  mutable_store->fail_stores = ErrorKind::Disconnected;
  auto stored = run(store_branch_value(repository(), kBranchLastSyncValue, {id_of(1), address_of(1)}));
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().inner.kind(), ErrorKind::Disconnected);
  EXPECT_TRUE(trace_has(stored.error(), "Failed to store data in mutable store"));
}

TEST_F(BranchValues, ValuesLandUnderTheKeyAndPartitionOfTheirName) {
  ASSERT_TRUE(run(store_branch_value(repository(), kBranchMetadataValue, {id_of(7), address_of(8)})));
  // The key is built from the literal name, not from kBranchMetadataValue. A changed name or
  // partition therefore fails here, even though store and load would still agree with each other.
  const MutableStoreKey key = branch_store_key(kStoreKeyNamespace, "branch-metadata", repository_id, id_of(7));
  ASSERT_EQ(key.partition, storage::StorePartition::BranchMetadata);
  EXPECT_EQ(mutable_store->raw(repository_id, key), address_of(8).bytes);
}

}  // namespace
}  // namespace vesk::revision::testing

/*
 * Checks how a branch's head, head status, head history and last-synced revision are kept in a
 * repository, against an in-memory store and a fake server. Storing a head touches three mutable
 * values (head, status and newest history node), while the history nodes themselves go to the
 * content store as a linked list of hashes. The tests write through the public functions, then
 * compare what the loaders return with the raw stored values. Failures are injected per store key
 * or for every read, which shows which steps abort a store and which errors a loader passes on.
 */
#include "revision/branch/branch_heads.h"

#include <gtest/gtest.h>

#include <vector>

#include "branch_fixture.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/content/state_content_access.h"
#include "revision/state/content_object_store.h"

namespace vesk::revision::testing {
namespace {

using error_set::ErrorKind;

const base::Id16 kBranch = id_of(0x42);

class BranchHeads : public BranchTest {
 protected:
  // The head history of `kBranch`, newest first, read back from the content store.
  std::vector<BranchHeadHistoryNode> history() {
    // The mutable value holds only the address of the newest node; older nodes are reached through
    // each node's `previous` until the zero address. For stores of A1, A2, A1 the walk gives A1,
    // A2, A1.
    std::vector<BranchHeadHistoryNode> nodes;
    auto newest = raw_value(kBranchHeadHistoryValue, kBranch);
    if (!newest) return nodes;
    base::Address at;
    at.bytes = *newest;
    auto repo = repository();
    ContentObjectStore objects(state_content_access(repo));
    // The cap of 16 keeps a broken chain from looping without end, so a test that stores more
    // heads than that would see a cut-off list.
    while (at != base::Address{} && nodes.size() < 16) {
      auto bytes = run(read_fixed(objects, at, BranchHeadHistoryNode::kSize));
      EXPECT_TRUE(bytes.has_value());
      // ASSERT macros need a function returning void, so the walk stops by hand here and returns
      // the nodes read so far.
      if (!bytes) break;
      // Nodes are content-addressed: the address is the BLAKE3 hash of the node's bytes. Two nodes
      // with the same head therefore still differ when their `previous` differs.
      EXPECT_EQ(base::hash_bytes_blake3(*bytes), at);
      nodes.push_back(BranchHeadHistoryNode::from_bytes(*bytes));
      at = nodes.back().previous;
    }
    return nodes;
  }
  std::vector<base::Address> history_heads() {
    std::vector<base::Address> heads;
    for (const auto& node : history()) heads.push_back(node.head);
    return heads;
  }
};

// The store counts a get before it applies the forced failure, so a count of zero proves the load
// did not even try to read. Local reads and the connection are both broken here, and the zero id
// must still succeed.
TEST_F(BranchHeads, TheNoBranchIdHasTheZeroHeadWithoutAskingAnyStore) {
  mutable_store->fail_gets = ErrorKind::Internal;
  auto repo = repository(true, Remote::Failed);
  auto head = run(load_branch_head(repo, base::Id16{}));
  ASSERT_TRUE(head);
  EXPECT_EQ(*head, base::Address{});
  EXPECT_EQ(mutable_store->gets, 0);
  auto status = run(load_branch_head_status(repo, base::Id16{}));
  ASSERT_TRUE(status);
  EXPECT_FALSE(*status);
}

// Metadata alone makes a branch known, so its absent head is a valid zero address. With neither
// metadata nor a server record the result is an error whose text is the hex id of the branch asked
// for.
TEST_F(BranchHeads, AKnownBranchWithoutHeadReadsAsZeroAndAnUnknownOneIsNotFound) {
  put_value(kBranchMetadataValue, kBranch, address_of(0x10));
  auto known = run(load_branch_head(repository(), kBranch));
  ASSERT_TRUE(known);
  EXPECT_EQ(*known, base::Address{});

  for (Remote remote : {Remote::Offline, Remote::Connected}) {
    auto unknown = run(load_branch_head(repository(true, remote), id_of(0x43)));
    EXPECT_EQ(failure_of(unknown), std::pair(ErrorKind::BranchNotFound, base::id16_to_hex_string(id_of(0x43))));
  }
}

// The server's record makes the branch exist, but none of its addresses is taken as the local
// head: the result is zero, not 0x21. Without a usable connection the same branch is reported as
// not found rather than as a connection error.
TEST_F(BranchHeads, ABranchOnlyTheServerKnowsHasTheZeroHeadWhileTheServerIsReachable) {
  server->by_id[kBranch] = RemoteBranchInfo{kBranch, address_of(0x21), address_of(0x22), false};
  auto connected = run(load_branch_head(repository(true, Remote::Connected), kBranch));
  ASSERT_TRUE(connected);
  EXPECT_EQ(*connected, base::Address{});

  for (Remote remote : {Remote::Offline, Remote::Failed}) {
    auto offline = run(load_branch_head(repository(true, remote), kBranch));
    EXPECT_EQ(failure_of(offline).first, ErrorKind::BranchNotFound);
  }
}

// Only a missing value may be read as "no head" or "status false". If a store failure were folded
// into that, a branch with a head would look empty.
TEST_F(BranchHeads, OtherLoadFailuresAreReturnedAsTheyAre) {
  mutable_store->fail_gets = ErrorKind::Disconnected;
  auto head = run(load_branch_head(repository(), kBranch));
  EXPECT_EQ(failure_of(head).first, ErrorKind::Disconnected);
  auto status = run(load_branch_head_status(repository(), kBranch));
  EXPECT_EQ(failure_of(status).first, ErrorKind::Disconnected);
}

TEST_F(BranchHeads, HistoryGrowsOnlyWhenTheHeadChanges) {
  auto repo = repository();
  const base::Address h1 = address_of(0xA1), h2 = address_of(0xA2);
  ASSERT_TRUE(run(store_branch_head(repo, kBranch, h1, false)));
  // Storing the same head again must not add a node, hence the single entry expected next.
  ASSERT_TRUE(run(store_branch_head(repo, kBranch, h1, false)));
  EXPECT_EQ(history_heads(), std::vector<base::Address>{h1});

  ASSERT_TRUE(run(store_branch_head(repo, kBranch, h2, true)));
  ASSERT_TRUE(run(store_branch_head(repo, kBranch, h1, false)));
  // Only the newest node counts for the duplicate check: A1 is recorded again because A2 came
  // between. The oldest node ends the chain with a zero `previous`.
  EXPECT_EQ(history_heads(), (std::vector<base::Address>{h1, h2, h1}));
  EXPECT_EQ(history().back().previous, base::Address{});
  EXPECT_EQ(*run(load_branch_head(repo, kBranch)), h1);
}

// The last argument of the store call tells whether the head is still local only: false gives
// status true, true gives status false. A status that was never stored reads as false, not as an
// error.
TEST_F(BranchHeads, StatusFollowsWhetherTheServerHasTheHead) {
  auto repo = repository();
  auto never = run(load_branch_head_status(repo, kBranch));
  ASSERT_TRUE(never);
  EXPECT_FALSE(*never);

  ASSERT_TRUE(run(store_branch_head(repo, kBranch, address_of(1), false)));
  EXPECT_TRUE(*run(load_branch_head_status(repo, kBranch)));
  // The status value is the address of the head itself, not a flag.
  EXPECT_EQ(raw_value(kBranchHeadStatusValue, kBranch), address_of(1).bytes);

  ASSERT_TRUE(run(store_branch_head(repo, kBranch, address_of(2), true)));
  EXPECT_FALSE(*run(load_branch_head_status(repo, kBranch)));
}

TEST_F(BranchHeads, TheZeroHeadClearsHeadAndStatusButLeavesTheHistory) {
  auto repo = repository();
  ASSERT_TRUE(run(store_branch_head(repo, kBranch, address_of(1), false)));
  const auto history_before = raw_value(kBranchHeadHistoryValue, kBranch);
  ASSERT_TRUE(run(store_branch_head(repo, kBranch, base::Address{}, false)));
  // Clearing writes zeros instead of removing the entry. `raw` shows them as a value, while a
  // normal get reports them as not found.
  EXPECT_EQ(raw_value(kBranchHeadValue, kBranch), storage::MutableValue{});
  EXPECT_EQ(raw_value(kBranchHeadStatusValue, kBranch), storage::MutableValue{});
  EXPECT_EQ(raw_value(kBranchHeadHistoryValue, kBranch), history_before);
}

TEST_F(BranchHeads, AnUnreadableHistoryNodeIsStillLinkedFromTheNextNode) {
  // No content exists at 0x77, so the newest node cannot be read and its head cannot be compared.
  // The store must still succeed and keep the link, or the reference to the older history would be
  // lost.
  put_value(kBranchHeadHistoryValue, kBranch, address_of(0x77));
  ASSERT_TRUE(run(store_branch_head(repository(), kBranch, address_of(1), false)));
  auto newest = raw_value(kBranchHeadHistoryValue, kBranch);
  ASSERT_TRUE(newest);
  base::Address at;
  at.bytes = *newest;
  auto repo = repository();
  ContentObjectStore objects(state_content_access(repo));
  auto bytes = run(read_fixed(objects, at, BranchHeadHistoryNode::kSize));
  ASSERT_TRUE(bytes);
  const auto node = BranchHeadHistoryNode::from_bytes(*bytes);
  EXPECT_EQ(node.head, address_of(1));
  EXPECT_EQ(node.previous, address_of(0x77));
}

// The three failures show the order of effects. A failed head write stops everything after it, a
// failed status write is swallowed, and a failed history write is returned although the new head
// is already in place.
TEST_F(BranchHeads, OnlyTheStatusWriteMayFail) {
  auto repo = repository();
  mutable_store->fail_store_key =
      branch_store_key(kStoreKeyNamespace, kBranchHeadStatusValue, repository_id, kBranch).hash;
  ASSERT_TRUE(run(store_branch_head(repo, kBranch, address_of(1), false)));
  EXPECT_EQ(history_heads(), std::vector<base::Address>{address_of(1)});

  mutable_store->fail_store_key =
      branch_store_key(kStoreKeyNamespace, kBranchHeadHistoryValue, repository_id, kBranch).hash;
  auto history_failed = run(store_branch_head(repo, kBranch, address_of(2), false));
  EXPECT_EQ(failure_of(history_failed).first, ErrorKind::Internal);
  // The error does not roll back the head: the head is now 2 while the history still ends at 1.
  EXPECT_EQ(raw_value(kBranchHeadValue, kBranch), address_of(2).bytes);
  EXPECT_EQ(history_heads(), std::vector<base::Address>{address_of(1)});

  mutable_store->fail_store_key = branch_store_key(kStoreKeyNamespace, kBranchHeadValue, repository_id, kBranch).hash;
  auto head_failed = run(store_branch_head(repo, kBranch, address_of(3), false));
  EXPECT_EQ(failure_of(head_failed).first, ErrorKind::Internal);
  // Status 2 was written by the previous call despite its history failure. It is still 2 here, so
  // the failed store of head 3 did not go on to the status.
  EXPECT_EQ(raw_value(kBranchHeadStatusValue, kBranch), address_of(2).bytes);
}

TEST_F(BranchHeads, LastSyncIsRecordedAndARefusedWriteIsNotReported) {
  run(store_branch_last_sync(repository(), {kBranch, address_of(5)}));
  EXPECT_EQ(raw_value(kBranchLastSyncValue, kBranch), address_of(5).bytes);
  // This repository context has no write token, so the earlier value 5 must survive. The call
  // gives nothing to check, which is why only the raw value is compared.
  run(store_branch_last_sync(repository(false), {kBranch, address_of(6)}));
  EXPECT_EQ(raw_value(kBranchLastSyncValue, kBranch), address_of(5).bytes);
}

class BranchLastSync : public BranchHeads {
 protected:
  // Each stack entry is a branch point followed by the parent's id. A failed ASSERT here leaves
  // only this helper, not the calling test.
  void store_metadata(const base::Id16& branch, std::vector<BranchStackEntry> stack) {
    MetadataBlob blob = new_metadata_buffer();
    populate_branch_metadata(blob, branch, "feature", "", "someone", 1, std::move(stack));
    ASSERT_TRUE(run(store_branch_metadata(repository(), branch, std::move(blob))).has_value());
  }
};

TEST_F(BranchLastSync, TheRecordedRevisionComesFirstThenTheBranchPointOfTheLocalMetadata) {
  // With two stack entries the first one decides: B1 is expected, not B2.
  store_metadata(kBranch, {{address_of(0xB1), id_of(0x01)}, {address_of(0xB2), id_of(0x02)}});
  auto from_stack = run(load_branch_last_sync(repository(), kBranch));
  ASSERT_TRUE(from_stack) << describe(from_stack);
  EXPECT_EQ(*from_stack, address_of(0xB1));

  run(store_branch_last_sync(repository(), {kBranch, address_of(0xC5)}));
  auto recorded = run(load_branch_last_sync(repository(), kBranch));
  ASSERT_TRUE(recorded) << describe(recorded);
  EXPECT_EQ(*recorded, address_of(0xC5));

  // A cleared record (zeros) reads as none again.
  run(store_branch_last_sync(repository(), {kBranch, base::Address{}}));
  // A failed load would become the zero address here and so also fail the comparison with B1.
  EXPECT_EQ(run(load_branch_last_sync(repository(), kBranch)).value_or(base::Address{}), address_of(0xB1));
}

// Unlike loading the head, this lookup is not satisfied by a server record, even when connected.
// Local metadata with an empty stack has no branch point to fall back on and gives the same error.
TEST_F(BranchLastSync, WithoutRecordOrParentInLocalMetadataTheBranchIsNotFound) {
  const std::string hex = base::id16_to_hex_string(kBranch);
  // Known only to the server: its metadata is not held here.
  server->by_id[kBranch] = RemoteBranchInfo{kBranch, address_of(0x21), address_of(0x22), false};
  auto unknown = run(load_branch_last_sync(repository(true, Remote::Connected), kBranch));
  EXPECT_EQ(failure_of(unknown), std::pair(ErrorKind::BranchNotFound, hex));

  store_metadata(kBranch, {});
  auto no_parent = run(load_branch_last_sync(repository(), kBranch));
  EXPECT_EQ(failure_of(no_parent), std::pair(ErrorKind::BranchNotFound, hex));
}

TEST_F(BranchLastSync, AStoreThatCannotBeReadIsNotMistakenForAMissingBranch) {
  // The metadata is stored before reads are made to fail, so the branch does exist and a not-found
  // answer would be wrong.
  store_metadata(kBranch, {{address_of(0xB1), id_of(0x01)}});
  mutable_store->fail_gets = ErrorKind::Disconnected;
  auto failed = run(load_branch_last_sync(repository(), kBranch));
  EXPECT_EQ(failure_of(failed).first, ErrorKind::Disconnected);
}

}  // namespace
}  // namespace vesk::revision::testing

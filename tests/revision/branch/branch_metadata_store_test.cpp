/*
 * Checks how a branch's metadata blob is stored, found again and decoded, and when an address from
 * the server stands in for a missing local one. Storing a blob also records its address under the
 * branch id, so loading goes from the id to the address and from there to the blob. The tests call
 * these steps through fixture repositories that differ in write token and remote, then compare the
 * returned result with the raw value in the mutable store.
 */
#include "revision/branch/branch_metadata_store.h"

#include <gtest/gtest.h>

#include "branch_fixture.h"
#include "revision/content/state_content_access.h"
#include "revision/state/content_object_store.h"

namespace vesk::revision::testing {
namespace {

using error_set::ErrorKind;

const base::Id16 kStoredBranch = id_of(0x24);

MetadataBlob named_blob(std::string_view name) {
  MetadataBlob blob = new_metadata_buffer();
  metadata_blob_set(blob, "name", std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()),
                    static_cast<uint8_t>(MetadataValueType::String));
  return blob;
}

class BranchMetadataStore : public BranchTest {};

TEST_F(BranchMetadataStore, StoredBlobIsRecordedAndDecodesBack) {
  auto repo = repository();
  const MetadataBlob blob = named_blob("main");
  auto address = run(store_branch_metadata(repo, kStoredBranch, blob));
  ASSERT_TRUE(address) << describe(address);
  // A zero address is what storing an empty blob returns, so a real store has to give something
  // else.
  EXPECT_NE(*address, base::Address{});
  EXPECT_EQ(raw_value(kBranchMetadataValue, kStoredBranch), address->bytes);
  EXPECT_TRUE(run(load_branch_metadata_address(repo, kStoredBranch)));

  auto loaded = run(load_branch_metadata(repo, kStoredBranch));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, blob);
}

TEST_F(BranchMetadataStore, AnEmptyBlobStoresNothingAndRemovesTheAddress) {
  auto repo = repository();
  // The first store gives the empty one something to remove; without it the missing address at the
  // end would prove nothing.
  ASSERT_TRUE(run(store_branch_metadata(repo, kStoredBranch, named_blob("main"))));
  auto address = run(store_branch_metadata(repo, kStoredBranch, MetadataBlob{}));
  ASSERT_TRUE(address);
  EXPECT_EQ(*address, base::Address{});
  EXPECT_FALSE(run(load_branch_metadata_address(repo, kStoredBranch)));
}

TEST_F(BranchMetadataStore, WritesNeedTheWriteToken) {
  auto read_only = repository(false);
  EXPECT_EQ(failure_of(run(store_branch_metadata(read_only, kStoredBranch, named_blob("main")))).first,
            ErrorKind::WriteRequired);
  EXPECT_EQ(failure_of(run(store_branch_metadata_address(read_only, {kStoredBranch, address_of(1)}))).first,
            ErrorKind::WriteRequired);
  // The same call passes with the token, so the refusal above comes from the token alone. No
  // content was stored under address_of(1), which shows that recording an address does not require
  // its blob to exist.
  ASSERT_TRUE(run(store_branch_metadata_address(repository(), {kStoredBranch, address_of(1)})));
  EXPECT_EQ(raw_value(kBranchMetadataValue, kStoredBranch), address_of(1).bytes);
}

TEST_F(BranchMetadataStore, SomethingThatIsNoMetadataBlobFailsToDeserialize) {
  auto repo = repository();
  ContentObjectStore objects(state_content_access(repo));
  // The nine bytes are stored properly and fail at decoding, while address_of(0x99) names nothing
  // stored and fails at reading. Both have to end with the same context message.
  auto garbage = run(write_bytes(objects, ByteBuffer{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  ASSERT_TRUE(garbage);
  for (const base::Address& address : {*garbage, address_of(0x99)}) {
    auto decoded = run(decode_branch_metadata(repo, address));
    ASSERT_FALSE(decoded);
    EXPECT_TRUE(trace_has(decoded.error(), "Failed to deserialize branch metadata"));
  }
}

TEST_F(BranchMetadataStore, TheServersAddressIsUsedOnlyWhenTheLocalOneIsMissing) {
  const std::string hex = base::id16_to_hex_string(kStoredBranch);
  auto offline = run(resolve_branch_metadata_address(repository(true, Remote::Offline), kStoredBranch));
  EXPECT_EQ(failure_of(offline), std::pair(ErrorKind::BranchNotFound, hex));

  // The server knows the branch but gives a zero metadata address, which counts as having none.
  server->by_id[kStoredBranch] = RemoteBranchInfo{kStoredBranch, address_of(1), base::Address{}, false};
  auto no_address = run(resolve_branch_metadata_address(repository(), kStoredBranch));
  EXPECT_EQ(failure_of(no_address), std::pair(ErrorKind::BranchNotFound, hex));

  server->by_id[kStoredBranch].metadata = address_of(2);
  EXPECT_EQ(run(resolve_branch_metadata_address(repository(), kStoredBranch)), address_of(2));
  // The server's address is handed back without being recorded, so the store stays empty and a
  // local load still finds nothing.
  EXPECT_EQ(mutable_store->size(), 0u);
  EXPECT_FALSE(run(load_branch_metadata_address(repository(), kStoredBranch)));

  server->failure = ErrorKind::Disconnected;
  auto unreachable = run(resolve_branch_metadata_address(repository(), kStoredBranch));
  EXPECT_EQ(failure_of(unreachable), std::pair(ErrorKind::BranchNotFound, hex));

  // The server is still failing here and last offered address_of(2), so getting address_of(3)
  // shows that the local value wins.
  put_value(kBranchMetadataValue, kStoredBranch, address_of(3));
  EXPECT_EQ(run(resolve_branch_metadata_address(repository(), kStoredBranch)), address_of(3));
}

TEST_F(BranchMetadataStore, LocalStoreFailuresOtherThanAbsenceAreReportedWhenTheServerCannotHelp) {
  // With no remote to ask, the local failure keeps its own kind instead of turning into
  // BranchNotFound, so a broken store is not mistaken for an unknown branch.
  mutable_store->fail_gets = ErrorKind::Disconnected;
  auto address = run(resolve_branch_metadata_address(repository(true, Remote::Offline), kStoredBranch));
  ASSERT_FALSE(address);
  EXPECT_EQ(address.error().inner.kind(), ErrorKind::Disconnected);
  EXPECT_FALSE(run(load_branch_metadata_address(repository(), kStoredBranch)));
}

}  // namespace
}  // namespace vesk::revision::testing

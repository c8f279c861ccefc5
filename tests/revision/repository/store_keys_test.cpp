/*
 * Pins the exact bytes that go into a store key and the partition chosen beside them. Expected
 * hashes are computed here straight from a written-out string with BLAKE3, so a change in the
 * order, case or spelling of the key parts shows up as a mismatch. The owner and branch builders
 * are given ids that print as hex, while the branch name builder takes text alone. Partitions are
 * compared separately, because two keys can share a hash and still differ.
 */
#include "revision/repository/store_keys.h"

#include <gtest/gtest.h>
#include <blake3.h>

#include <string>

#include "repository_fixture.h"

namespace vesk::revision {
namespace {

using storage::StorePartition;

storage::KeyHash blake3_of(const std::string& input) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, input.data(), input.size());
  storage::KeyHash out{};
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
}

using testing::id_of;

TEST(StoreKeys, BranchKeyHashesNamespaceNameAndBothIdsAsLowercaseHex) {
  base::Id16 repository;
  repository.bytes[15] = 0x01;
  // The namespace gives 3 characters, the name 11 and each id 32 hex digits, so 3 + 11 + 32 + 32 =
  // 78; no separator or length stands between the parts.
  const std::string input = "zubbranch-head" + std::string(31, '0') + "1" + [] {
    std::string s;
    for (int i = 0; i < 16; ++i) s += "ab";
    return s;
  }();
  ASSERT_EQ(input.size(), 78u);
  const MutableStoreKey key = branch_store_key(kStoreKeyNamespace, "branch-head", repository, id_of(0xAB));
  EXPECT_EQ(key.hash, blake3_of(input));
  EXPECT_EQ(key.partition, StorePartition::BranchLatestPointer);
}

TEST(StoreKeys, PartitionFollowsTheWholeNameExactly) {
  const struct {
    const char* name;
    StorePartition branch;
    StorePartition repository;
  } cases[] = {
      {"branch-metadata", StorePartition::BranchMetadata, StorePartition::Untyped},
      {"branch-head", StorePartition::BranchLatestPointer, StorePartition::Untyped},
      {"id", StorePartition::BranchId, StorePartition::RepositoryId},
      {"repository-metadata", StorePartition::Untyped, StorePartition::RepositoryMetadata},
      {"branch-head-history", StorePartition::Untyped, StorePartition::Untyped},
      {"branch-head-status", StorePartition::Untyped, StorePartition::Untyped},
      {"branch-last-sync", StorePartition::Untyped, StorePartition::Untyped},
      {"Branch-Head", StorePartition::Untyped, StorePartition::Untyped},
      {"ID", StorePartition::Untyped, StorePartition::Untyped},
  };
  // Each name goes through all three builders. "id" gets a typed partition from the first two but
  // stays Untyped from repository_store_key, and a longer name such as "branch-head-history" gains
  // nothing from its known prefix.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(branch_store_key(kStoreKeyNamespace, c.name, id_of(1), id_of(2)).partition, c.branch);
    EXPECT_EQ(repository_value_store_key(kStoreKeyNamespace, c.name, id_of(1)).partition, c.repository);
    EXPECT_EQ(repository_store_key(kStoreKeyNamespace, c.name, id_of(1)).partition, StorePartition::Untyped);
  }
}

TEST(StoreKeys, OwnerKeysUseLowercaseHexAndDifferOnlyByPartitionForTheSameName) {
  base::Id16 counting;
  for (int i = 0; i < 16; ++i) counting.bytes[i] = static_cast<uint8_t>(i);
  const MutableStoreKey key = repository_store_key(kStoreKeyNamespace, "anchor-current", counting);
  EXPECT_EQ(key.hash, blake3_of("zubanchor-current000102030405060708090a0b0c0d0e0f"));

  const MutableStoreKey instance = instance_metadata_store_key(kStoreKeyNamespace, counting);
  const MutableStoreKey same_name = repository_store_key(kStoreKeyNamespace, "instance-metadata", counting);
  // Equal hashes with unequal partitions: a lookup by hash alone would confuse these two keys.
  EXPECT_EQ(instance.hash, same_name.hash);
  EXPECT_EQ(instance.partition, StorePartition::Instance);
  EXPECT_EQ(same_name.partition, StorePartition::Untyped);

  base::Id16 other = counting;
  // Flips one bit, turning byte 7 from 07 into 06, which must be enough to change the hash.
  other.bytes[7] ^= 1;
  EXPECT_NE(repository_store_key(kStoreKeyNamespace, "anchor-current", other).hash, key.hash);
  EXPECT_NE(repository_store_key(kStoreKeyNamespace, "Anchor-current", counting).hash, key.hash);
}

TEST(StoreKeys, BranchNameKeyIgnoresCaseAndRepository) {
  const MutableStoreKey lower = branch_name_key(kStoreKeyNamespace, "id", "main");
  EXPECT_EQ(branch_name_key(kStoreKeyNamespace, "id", "Main"), lower);
  // The hashed text is namespace, key name and lower-cased branch name, with no repository id, so
  // equal branch names give equal keys in every repository.
  EXPECT_EQ(lower.hash, blake3_of("zubidmain"));
  EXPECT_EQ(lower.partition, StorePartition::BranchId);
  // Full Unicode lower-casing, not only ASCII.
  EXPECT_EQ(branch_name_key(kStoreKeyNamespace, "id", "ÄRGER"), branch_name_key(kStoreKeyNamespace, "id", "ärger"));
  EXPECT_NE(branch_name_key(kStoreKeyNamespace, "id", "main2"), lower);
}

}  // namespace
}  // namespace vesk::revision

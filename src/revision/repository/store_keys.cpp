/*
 * Turns text parts and ids into a hash and pairs it with a partition chosen from the value name.
 * Three of the public functions go through one helper for a single owner, while the two branch
 * functions hash their own part lists. The partition is not an input to the hash, so equal parts
 * give equal hashes even where the partitions differ.
 */
#include "revision/repository/store_keys.h"

#include <span>
#include <string>

#include "revision/util/hashing.h"
#include "revision/util/lower_case.h"

namespace vesk::revision {
namespace {

using storage::StorePartition;

// Borrows the text without copying, so the hex and lower-cased strings are held in locals that
// outlive the hash call.
std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The match is exact and case-sensitive, and "id" means a different partition here than it does
// for a repository.
StorePartition branch_partition(std::string_view name) {
  if (name == "branch-metadata") return StorePartition::BranchMetadata;
  if (name == "id") return StorePartition::BranchId;
  if (name == "branch-head") return StorePartition::BranchLatestPointer;
  return StorePartition::Untyped;
}

StorePartition repository_partition(std::string_view name) {
  if (name == "repository-metadata") return StorePartition::RepositoryMetadata;
  if (name == "id") return StorePartition::RepositoryId;
  return StorePartition::Untyped;
}

// With the name "id" and the same owner, `repository_store_key` and `repository_value_store_key`
// give the same hash, but the first is `Untyped` and the second `RepositoryId`.
MutableStoreKey owner_key(std::string_view name_space, std::string_view name, const base::Id16& owner,
                          StorePartition partition) {
  const std::string owner_hex = base::id16_to_hex_string(owner);
  return {hash_three_parts(bytes_of(name_space), bytes_of(name), bytes_of(owner_hex)).bytes, partition};
}

}  // namespace

MutableStoreKey repository_store_key(std::string_view name_space, std::string_view name, const base::Id16& owner) {
  return owner_key(name_space, name, owner, StorePartition::Untyped);
}

MutableStoreKey instance_metadata_store_key(std::string_view name_space, const base::Id16& instance) {
  return owner_key(name_space, "instance-metadata", instance, StorePartition::Instance);
}

MutableStoreKey repository_value_store_key(std::string_view name_space, std::string_view name,
                                           const base::Id16& owner) {
  return owner_key(name_space, name, owner, repository_partition(name));
}

MutableStoreKey branch_store_key(std::string_view name_space, std::string_view name, const base::Id16& repository,
                                 const base::Id16& branch) {
  const std::string repository_hex = base::id16_to_hex_string(repository);
  const std::string branch_hex = base::id16_to_hex_string(branch);
  // The order is part of the key: repository before branch.
  const base::Address hash =
      hash_four_parts(bytes_of(name_space), bytes_of(name), bytes_of(repository_hex), bytes_of(branch_hex));
  return {hash.bytes, branch_partition(name)};
}

MutableStoreKey branch_name_key(std::string_view name_space, std::string_view name, std::string_view branch_name) {
  const std::string lowered = to_lower_case(branch_name);
  // The partition follows the value name, not the branch name, so a branch that is itself called
  // "id" changes only the hash.
  return {hash_three_parts(bytes_of(name_space), bytes_of(name), bytes_of(lowered)).bytes, branch_partition(name)};
}

}  // namespace vesk::revision

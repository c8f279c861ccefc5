// Keys of the values a repository keeps in its key-value store (anchors, instance records,
// repository and branch records). A key is the BLAKE3-256 of the namespace, the value name and the
// owner's ids written as lowercase hex, fed one after another with nothing between them, plus the
// partition that says what kind of value lives under it. Stored data and the server depend on these
// values: never change them. Pure functions, safe from any thread.
#pragma once

#include <string_view>

#include "base/types/typed_bytes.h"
#include "storage/mutable_store.h"

namespace vesk::revision {

// The namespace every key of this system is built in.
inline constexpr std::string_view kStoreKeyNamespace = "zub";

struct MutableStoreKey {
  storage::KeyHash hash{};
  storage::StorePartition partition = storage::StorePartition::Untyped;

  uint32_t key_type() const { return static_cast<uint32_t>(partition); }
  friend bool operator==(const MutableStoreKey&, const MutableStoreKey&) = default;
};

// A value of one owner (an instance or a repository), partition `Untyped`.
MutableStoreKey repository_store_key(std::string_view name_space, std::string_view name, const base::Id16& owner);
// The registration of an instance: the "instance-metadata" hash, partition `Instance`.
MutableStoreKey instance_metadata_store_key(std::string_view name_space, const base::Id16& instance);
// A repository-scoped value whose partition follows from its name: "repository-metadata" and "id"
// have their own, any other name is `Untyped`.
MutableStoreKey repository_value_store_key(std::string_view name_space, std::string_view name,
                                           const base::Id16& owner);
// A value of one branch of one repository; "branch-metadata", "id" and "branch-head" have their own
// partitions, any other name is `Untyped`.
MutableStoreKey branch_store_key(std::string_view name_space, std::string_view name, const base::Id16& repository,
                                 const base::Id16& branch);
// The mapping of a branch name to its id: the name enters lower-cased, so names that differ only in
// case share one key; the repository does not enter it (store calls carry the repository id).
MutableStoreKey branch_name_key(std::string_view name_space, std::string_view name, std::string_view branch_name);

}  // namespace vesk::revision

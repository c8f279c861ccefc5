// Partitions for the entries of a local key-value store of the first format, which held its values
// without saying what kind each one is. A key is a hash, so the kind is read from the value: content
// that loads as a branch or repository metadata blob or as a revision state, or an id under which a
// branch or repository metadata value is held. The repository open converts such a store once,
// running `classify_mutable_entries` for every bucket side by side and writing the buckets it
// returns. Nothing here fails an entry: what cannot be decided ends as `Untyped`. Safe from any
// number of tasks at once; no lock is held across a suspension.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/metadata/metadata_blob.h"
#include "storage/local/mutable_store.h"
#include "storage/storage_client.h"
#include "storage/write/local_store_access.h"

namespace vesk::revision {

// One entry of the store as the classification sees it: its scope (a repository id), the key hash
// as the first format holds it, the value and the partition found for it.
struct MutableStoreEntry {
  base::Id16 scope;
  storage::KeyHash key{};
  storage::MutableValue value{};
  storage::StorePartition partition = storage::StorePartition::Untyped;
};

// Whether the server holds content at `address` for the repository `scope`; false as well when it
// cannot be asked or does not answer.
using RemoteContentCheck = std::function<asio::awaitable<bool>(base::Id16 scope, base::Address address)>;
// The way to the server's copies of the objects of repository `scope`, for content the local store
// lacks.
using RemoteReads = std::function<storage::RemoteSource(const base::Id16& scope)>;

// What the classification reads: the store being converted, the local content store beside it and,
// for a repository with a remote, the server. Without `remote_holds` nothing is asked of the server.
struct MutableClassifyStores {
  std::shared_ptr<storage::LocalMutableStore> mutable_store;
  storage::StoreHandle immutable_store;
  RemoteContentCheck remote_holds;
  RemoteReads remote_reads;
};

// The partitions of every entry of bucket `bucket` of `group`, in the store's own form: the entries
// in storage order, each with the partition in byte 2 of its key, and the index sorted anew. The
// store itself is left unchanged. Fails only when the bucket cannot be read.
asio::awaitable<storage::StoreResult<storage::MutableBucket>> classify_mutable_entries(
    uint8_t group, uint32_t bucket, MutableClassifyStores stores);

// For an entry whose value names stored content: branch or repository metadata, a branch's latest
// state, or else `Untyped`.
asio::awaitable<void> classify_immutable_value(MutableStoreEntry& entry, const MutableClassifyStores& stores);

// For an entry whose value names no stored content: the id of a branch or repository (a branch or
// repository metadata value is held under it), or else `Untyped`.
asio::awaitable<void> classify_id_value(MutableStoreEntry& entry, const MutableClassifyStores& stores);

// The value of `key` in `blob`; fails as `metadata_blob_get` does for an empty blob or a missing key.
MetadataResult<std::span<const uint8_t>> metadata_blob_find(const MetadataBlob& blob, std::string_view key);

// The value held under `key` and `scope` in the store's buckets, the key taken exactly as held;
// `AddressNotFound` naming the key when it is absent or all zero.
asio::awaitable<storage::StoreResult<storage::MutableValue>> lookup_local_mutable_value(
    storage::LocalMutableStore& store, base::Id16 scope, storage::KeyHash key);

}  // namespace vesk::revision

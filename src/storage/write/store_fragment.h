// Storing one fragment, and a fragment list as one list fragment or a tree of lists. Concurrent
// writers of one fragment meet in the in-flight registry so that it is put once; with a write
// tracker the put runs in the background and the call returns at once. Many calls run at once.
#pragma once

#include <cstdint>
#include <optional>

#include "storage/concurrency/permits.h"
#include "storage/storage_client.h"
#include "storage/write/local_store_access.h"
#include "storage/write/write_tracker.h"

namespace vesk::storage {

// The root of what was stored: its address, its header as stored, and whether it was already there.
struct StoredFragmentResult {
  AddressWithId address;
  Fragment header;
  bool existed = false;
};

struct FragmentToStore {
  StoreHandle store;
  SharedBytes payload;
  PartitionId partition{};
  AddressWithId address;
  Fragment header;
  std::optional<MemoryPermit> permit;
  RemoteSource remote;
  TrackerHandle tracker;
  bool require_local_payload = false;
};

// The write switches of the content writers.
struct FragmentWriteOptions {
  // 0: content-defined chunks; otherwise chunks of exactly this many bytes (the last one shorter).
  uint64_t fixed_size_chunk = 0;
  uint8_t header_bit17 = 0;
  uint8_t header_bit16 = 0;
  // Whether the caller's write also goes to the remote; the content writers do not read it (the
  // caller decides whether to hand them a session source).
  uint8_t remote = 0;
  // Copy every chunk into a buffer of its own so that no stored payload refers to the content.
  uint8_t copy_chunks = 0;

  uint32_t header_flags() const {
    return (static_cast<uint32_t>(header_bit17 != 0) << 17) | (static_cast<uint32_t>(header_bit16 != 0) << 16);
  }
};

struct FragmentListToStore {
  StoreHandle store;
  PartitionId partition{};
  base::Id16 id{};
  SharedBytes list;
  uint64_t size_content = 0;
  FragmentWriteOptions options;
  bool hash_only = false;
  RemoteSource remote;
  TrackerHandle tracker;
};

Task<StorageResult<StoredFragmentResult>> store_fragment(FragmentToStore fragment);
Task<StorageResult<StoredFragmentResult>> store_fragment_list(FragmentListToStore list);

}  // namespace vesk::storage

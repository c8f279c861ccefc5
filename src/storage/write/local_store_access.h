// The content store's calls into the local immutable store: the lookup of a fragment before it is
// written, loading a stored fragment, recording one with retries while the store is overloaded, and
// the conversion of the store's errors. Safe from any number of tasks at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "storage/concurrency/async.h"
#include "storage/fragment/shared_bytes.h"
#include "storage/fragment/storage_error.h"
#include "storage/immutable_store.h"

namespace vesk::storage {

using StoreHandle = std::shared_ptr<ImmutableStore>;

inline constexpr uint32_t kMatchComplete = static_cast<uint32_t>(QueryMatch::MatchFull);

// The local store's entry for a key: kind 0 (also for a failed query) up to 3 (a complete entry).
struct LocalFragmentMatch {
  Fragment header;
  uint32_t kind = 0;
};

struct LoadedFragment {
  Fragment header;
  SharedBytes payload;
};

Task<LocalFragmentMatch> query_local_fragment(const StoreHandle& store, PartitionId partition,
                                              AddressWithId address);

// A payload the local store read, handed on as it is, not copied.
SharedBytes shared_payload(std::vector<uint8_t>&& payload);

// One load of a stored fragment and its payload.
Task<StoreResult<LoadedFragment>> load_local_fragment(const StoreHandle& store, PartitionId partition,
                                                      AddressWithId address, QueryMatch mode);

// Records the fragment, retrying with the default backoff while the store is overloaded.
Task<StorageResult<void>> put_local_with_retry(const StoreHandle& store, PartitionId partition,
                                               AddressWithId address, Fragment header,
                                               std::optional<SharedBytes> payload, bool overwrite);

// A local store failure in the storage error set, kind by kind; the frames are kept.
TracedStorageError from_local_store_error(StoreError error);

}  // namespace vesk::storage

// The put path of one fragment: verify a locally held copy, compress when it pays, upload to the
// remote when there is one (best effort, retried while the server asks to slow down), and record it
// in the local store. Only a failure of the local store fails a put. Many puts run at once.
#pragma once

#include <optional>

#include "storage/concurrency/permits.h"
#include "storage/storage_client.h"
#include "storage/write/inflight_registry.h"
#include "storage/write/local_store_access.h"

namespace vesk::storage {

struct PutRequest {
  LocalFragmentMatch local_match;
  StoreHandle store;
  SharedBytes payload;
  PartitionId partition{};
  AddressWithId address;
  Fragment header;
  RemoteSource remote;
  std::optional<MemoryPermit> permit;
  bool require_local_payload = false;
  // Present when the caller registered this put in the in-flight registry; finished at the end.
  std::optional<FragmentKey> inflight_key;
};

struct PutOutcome {
  AddressWithId address;
  Fragment header;
};

Task<StorageResult<PutOutcome>> put_fragment(PutRequest request);

// Uploads with the default backoff while the server answers SlowDown; true when the upload succeeded.
Task<bool> put_remote_with_retry(RemoteSessionSource& remote, AddressWithId address, Fragment header,
                                 SharedBytes payload);

}  // namespace vesk::storage

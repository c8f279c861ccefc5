// The remote storage service as the content store reaches it: a client of one storage session
// (fetch, alternate fetch, upload, verify with healing) and the source that opens, caches and resets
// the repository's session. Implemented over gRPC and over QUIC; handles are shared by reference and
// safe to call from any number of tasks at once.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "storage/concurrency/async.h"
#include "storage/fragment/address.h"
#include "storage/fragment/fragment.h"
#include "storage/fragment/shared_bytes.h"
#include "storage/fragment/storage_error.h"

namespace vesk::storage {

struct RemoteFragment {
  Fragment header;
  SharedBytes payload;
};

// The server's answer to a verify request; `healed` is 1 when it healed the fragment, 0 when it did
// not and 2 for any other answer.
struct VerifyResult {
  bool corrupted = false;
  uint8_t healed = 0;
};

using MutableKey = std::array<uint8_t, 32>;
using MutableWord = std::array<uint8_t, 32>;

class StorageClient {
 public:
  virtual ~StorageClient() = default;

  virtual Task<TransportResult<RemoteFragment>> get(uint32_t session_id, AddressWithId address) = 0;
  virtual Task<TransportResult<RemoteFragment>> get_alternate(uint32_t session_id, AddressWithId address) = 0;
  virtual Task<TransportResult<void>> put(uint32_t session_id, AddressWithId address, Fragment header,
                                          SharedBytes payload) = 0;
  virtual Task<TransportResult<VerifyResult>> verify(uint32_t session_id, AddressWithId address, bool heal) = 0;

  // The requests of the storage handles. A client without one of them fails it with `NotSupported`.
  // The fragment header the server holds for `address` in `partition`.
  virtual Task<TransportResult<Fragment>> get_metadata(uint32_t session_id, PartitionId partition,
                                                       AddressWithId address);
  // Makes the content of `source` in `source_partition` available under `target_id` in the session's
  // partition.
  virtual Task<TransportResult<void>> copy(uint32_t session_id, PartitionId source_partition,
                                           AddressWithId source, base::Id16 target_id);
  virtual Task<TransportResult<MutableWord>> mutable_load(uint32_t session_id, PartitionId partition,
                                                          MutableKey key, uint32_t key_type);
  virtual Task<TransportResult<void>> mutable_store(uint32_t session_id, PartitionId partition, MutableKey key,
                                                    MutableWord value, uint32_t key_type);
  // The value held before the call; the swap happened when it equals `expected`.
  virtual Task<TransportResult<MutableWord>> mutable_cas(uint32_t session_id, PartitionId partition,
                                                         MutableKey key, MutableWord expected, MutableWord value,
                                                         uint32_t key_type);
};

struct StorageSession {
  std::shared_ptr<StorageClient> client;
  uint32_t session_id = 0;
};

// The repository's way to its storage session: the established connection of a write, or the
// lazily filled session slot of a read.
class RemoteSessionSource {
 public:
  virtual ~RemoteSessionSource() = default;

  // The cached session, or a new one started and cached.
  virtual Task<TransportResult<StorageSession>> get_or_populate_session() = 0;
  // Drops the cached session so that the next request starts a new one.
  virtual void reset_session() = 0;
};

using RemoteSource = std::shared_ptr<RemoteSessionSource>;

// Obtains the session and uploads one fragment through it.
Task<TransportResult<void>> session_put(RemoteSessionSource& remote, AddressWithId address,
                                        Fragment header, SharedBytes payload);

}  // namespace vesk::storage

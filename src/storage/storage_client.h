// The remote storage service as the content store reaches it: a client on which sessions are
// started for one repository and then named in every fetch, upload, metadata read, presence query,
// verification with healing, copy between repositories and key-value request; and the source that
// opens, caches and resets the repository's session. Implemented over gRPC and over QUIC; handles
// are shared by reference and safe to call from any number of tasks at once.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/concurrency/async.h"
#include "storage/fragment/address.h"
#include "storage/fragment/fragment.h"
#include "storage/fragment/shared_bytes.h"
#include "storage/fragment/storage_error.h"

namespace vesk::storage {

// A fragment read from the server: the header and exactly `size_payload` bytes of payload.
struct FetchedFragment {
  Fragment header;
  SharedBytes payload;
};
using RemoteFragment = FetchedFragment;

// The server's answer to a verify request; `healed` is 1 when it healed the fragment, 0 when it did
// not and 2 for any other answer.
struct VerifyOutcome {
  bool corrupted = false;
  uint8_t healed = 0;
};
using VerifyResult = VerifyOutcome;

using MutableKey = std::array<uint8_t, 32>;
using MutableWord = std::array<uint8_t, 32>;

// Why a fragment header the server sent cannot describe a stored fragment, or null when it can: a
// payload that is empty or above FRAGMENT_SIZE_THRESHOLD, content smaller than its payload, a
// fragment list with a codec flag, or unfragmented content above the threshold.
const char* fetched_fragment_fault(const Fragment& header);

// Every request but `get`, `put` and `verify` has a body here: a client that does not serve it fails
// it with `NotSupported` (`release_session` and `close` do nothing).
class StorageClient {
 public:
  virtual ~StorageClient() = default;

  // Starts a session for the repository whose requests carry `correlation_id`; its number.
  virtual Task<TransportResult<uint32_t>> authorize(std::string correlation_id, base::Id16 repository_id);
  // Forgets a session; never fails.
  virtual Task<void> release_session(uint32_t session_id);
  // One fragment, checked with `fetched_fragment_fault` and against its payload length.
  virtual Task<TransportResult<FetchedFragment>> get(uint32_t session_id, AddressWithId address) = 0;
  // The same answer as `get`, which it is unless a client has a second way to fetch.
  virtual Task<TransportResult<FetchedFragment>> get_alternate(uint32_t session_id, AddressWithId address);
  // The fragment header the server holds for `address`; the session names the repository, so
  // `partition` goes on no wire.
  virtual Task<TransportResult<Fragment>> get_metadata(uint32_t session_id, PartitionId partition,
                                                       AddressWithId address);
  virtual Task<TransportResult<void>> put(uint32_t session_id, AddressWithId address, Fragment header,
                                          SharedBytes payload) = 0;
  // One result byte per queried address, as the server answers (its count is not checked).
  virtual Task<TransportResult<std::vector<uint8_t>>> query(uint32_t session_id, std::vector<AddressWithId> addresses);
  virtual Task<TransportResult<VerifyOutcome>> verify(uint32_t session_id, AddressWithId address, bool heal) = 0;
  // Makes the content of `source` in `source_partition` available under `target_id` in the session's
  // partition.
  virtual Task<TransportResult<void>> copy(uint32_t session_id, PartitionId source_partition,
                                           AddressWithId source, base::Id16 target_id);
  // The key-value requests; `key_type` is the key's store partition, `partition` goes on no wire.
  virtual Task<TransportResult<MutableWord>> mutable_load(uint32_t session_id, PartitionId partition,
                                                          MutableKey key, uint32_t key_type);
  virtual Task<TransportResult<void>> mutable_store(uint32_t session_id, PartitionId partition, MutableKey key,
                                                    MutableWord value, uint32_t key_type);
  // The value the server reports as current after the request; comparing it with `expected` and
  // `value` is the caller's business.
  virtual Task<TransportResult<MutableWord>> mutable_cas(uint32_t session_id, PartitionId partition,
                                                         MutableKey key, MutableWord expected, MutableWord value,
                                                         uint32_t key_type);
  // Ends the client's use of its transport; does nothing unless a client holds one of its own.
  virtual Task<void> close();
};

struct StorageSession {
  std::shared_ptr<StorageClient> client;
  uint32_t session_id = 0;
};

// Releases the session on a detached task and drops the outcome: what a dropped session does.
void release_session_in_background(std::shared_ptr<StorageClient> client, uint32_t session_id);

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

// The storage service over gRPC. Sessions live only inside the client: `authorize` records the
// repository, its repository token at that moment and the caller's correlation id under a fresh
// session number, and every later request of the session carries request metadata built from that
// record. Key-value requests, queries and verification are unary calls; fetches, metadata reads,
// uploads and copies go through one long-lived stream per kind and session, opened on first use,
// with at most 10000 such requests in flight on the whole client. Storage calls neither retry nor
// reconnect: statuses map to transport errors by the client's own rules. Shared by reference; safe
// from any number of tasks at once (map locks are held only to copy or insert).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/runtime/semaphore.h"
#include "storage/storage_client.h"
#include "transport/grpc/auth_token_holder.h"
#include "transport/grpc/grpc_channel.h"
#include "transport/grpc/request_metadata.h"

namespace vesk::transport::grpc {

// Stream-backed requests in flight on one client.
inline constexpr size_t kStorageInflightPermits = 10000;

// A session's request values: correlation id, the repository token taken at `authorize` (later
// refreshes do not reach it) and the repository id.
using StorageSessionRecord = RequestMetadata;

struct SessionStreams;

class GrpcStorageClient final : public storage::StorageClient {
 public:
  // `authorization` gives the authorizer, authentication URL and identity of every session; its
  // repository id is not used (each session names its own). `inflight_permits` bounds the
  // stream-backed requests in flight.
  GrpcStorageClient(SharedGrpcChannel holder, AuthorizationInputs authorization,
                    size_t inflight_permits = kStorageInflightPermits);
  ~GrpcStorageClient() override;

  // Never fails: without an authorized identity the session's requests carry no token.
  storage::Task<storage::TransportResult<uint32_t>> authorize(std::string correlation_id,
                                                              base::Id16 repository_id) override;
  storage::Task<void> release_session(uint32_t session_id) override;
  storage::Task<storage::TransportResult<storage::FetchedFragment>> get(uint32_t session_id,
                                                                        storage::AddressWithId address) override;
  storage::Task<storage::TransportResult<storage::Fragment>> get_metadata(uint32_t session_id,
                                                                          storage::PartitionId partition,
                                                                          storage::AddressWithId address) override;
  storage::Task<storage::TransportResult<void>> put(uint32_t session_id, storage::AddressWithId address,
                                                    storage::Fragment header, storage::SharedBytes payload) override;
  storage::Task<storage::TransportResult<std::vector<uint8_t>>> query(
      uint32_t session_id, std::vector<storage::AddressWithId> addresses) override;
  storage::Task<storage::TransportResult<storage::VerifyOutcome>> verify(uint32_t session_id,
                                                                         storage::AddressWithId address,
                                                                         bool heal) override;
  storage::Task<storage::TransportResult<void>> copy(uint32_t session_id, storage::PartitionId source_partition,
                                                     storage::AddressWithId source, base::Id16 target_id) override;
  storage::Task<storage::TransportResult<storage::MutableWord>> mutable_load(uint32_t session_id,
                                                                             storage::PartitionId partition,
                                                                             storage::MutableKey key,
                                                                             uint32_t key_type) override;
  storage::Task<storage::TransportResult<void>> mutable_store(uint32_t session_id, storage::PartitionId partition,
                                                              storage::MutableKey key, storage::MutableWord value,
                                                              uint32_t key_type) override;
  storage::Task<storage::TransportResult<storage::MutableWord>> mutable_cas(
      uint32_t session_id, storage::PartitionId partition, storage::MutableKey key, storage::MutableWord expected,
      storage::MutableWord value, uint32_t key_type) override;

  // A copy of the session's record; `Internal` "gRPC session not found" for an unknown number.
  storage::TransportResult<StorageSessionRecord> lookup_session(uint32_t session_id) const;

 private:
  std::shared_ptr<SessionStreams> session_streams(uint32_t session_id);

  const SharedGrpcChannel holder_;
  const std::shared_ptr<::grpc::Channel> channel_;
  const AuthorizationInputs authorization_;
  base::Semaphore inflight_;
  mutable std::mutex sessions_lock_;
  std::unordered_map<uint32_t, StorageSessionRecord> sessions_;
  std::mutex streams_lock_;
  std::unordered_map<uint32_t, std::shared_ptr<SessionStreams>> streams_;
  std::atomic<uint32_t> next_session_id_{1};
};

// The client over `holder` (the storage endpoint's channel: the shared one for a connection's first
// storage client, a channel of its own for every further one). Nothing is authorized here.
asio::awaitable<std::shared_ptr<GrpcStorageClient>> connect_grpc_storage_client(SharedGrpcChannel holder,
                                                                               AuthorizationInputs authorization);

}  // namespace vesk::transport::grpc

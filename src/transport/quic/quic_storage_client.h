// The storage service over QUIC: every operation is one command sent through the client's shared
// streams. One attempt loop decides when a failure is final, when the command is repeated and when
// the connection is re-established first; at most 10000 attempts run at a time. Shared by
// reference; safe from any number of tasks at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/runtime/semaphore.h"
#include "storage/storage_client.h"
#include "transport/quic/command_error.h"
#include "transport/quic/quic_client.h"
#include "transport/quic/quic_connect_options.h"
#include "transport/quic/reconnect.h"
#include "transport/quic/storage_payloads.h"

namespace vesk::transport::quic {

inline constexpr size_t kCommandPermits = 10000;

// What a QUIC storage client is built with. `repository_token` yields the repository-scoped token of a
// session start (empty when no token exchange applies); `mark_connection_failed` tells the owning
// connection that the client gave up, so that the connection is not reused.
struct QuicStorageClientParts {
  QuicConnectOptions options;
  std::shared_ptr<StorageAuthorizer> authorizer;
  base::Id16 repository_id;
  SharedQuicConnection connection;
  QuicConnector connector;
  std::function<asio::awaitable<std::string>()> repository_token;
  std::function<void()> mark_connection_failed;
};

class QuicStorageClient final : public storage::StorageClient {
 public:
  explicit QuicStorageClient(QuicStorageClientParts parts);

  // Starts a storage session for `label` in the repository; gives its session number.
  asio::awaitable<TransportResult<uint32_t>> authorize(std::string label, base::Id16 repository_id) override;
  // Ends a session; best effort, never fails.
  asio::awaitable<void> release_session(uint32_t session_id) override;
  // One byte per address, as the server answers.
  asio::awaitable<TransportResult<std::vector<uint8_t>>> query(uint32_t session_id,
                                                               std::vector<storage::AddressWithId> addresses) override;
  // Ends the connection's streams and closes the connection; the generation is kept.
  asio::awaitable<void> close() override;

  storage::Task<TransportResult<storage::RemoteFragment>> get(uint32_t session_id,
                                                              storage::AddressWithId address) override;
  storage::Task<TransportResult<storage::RemoteFragment>> get_alternate(uint32_t session_id,
                                                                        storage::AddressWithId address) override;
  storage::Task<TransportResult<void>> put(uint32_t session_id, storage::AddressWithId address,
                                           storage::Fragment header, storage::SharedBytes payload) override;
  storage::Task<TransportResult<storage::VerifyResult>> verify(uint32_t session_id, storage::AddressWithId address,
                                                               bool heal) override;
  // The session already names the repository: the partition goes nowhere on this protocol.
  storage::Task<TransportResult<storage::Fragment>> get_metadata(uint32_t session_id, storage::PartitionId partition,
                                                                 storage::AddressWithId address) override;
  storage::Task<TransportResult<void>> copy(uint32_t session_id, storage::PartitionId source_partition,
                                            storage::AddressWithId source, base::Id16 target_id) override;
  // `key_type` travels as the one-byte store partition; a larger value is refused.
  storage::Task<TransportResult<storage::MutableWord>> mutable_load(uint32_t session_id,
                                                                    storage::PartitionId partition,
                                                                    storage::MutableKey key,
                                                                    uint32_t key_type) override;
  storage::Task<TransportResult<void>> mutable_store(uint32_t session_id, storage::PartitionId partition,
                                                     storage::MutableKey key, storage::MutableWord value,
                                                     uint32_t key_type) override;
  storage::Task<TransportResult<storage::MutableWord>> mutable_cas(uint32_t session_id,
                                                                   storage::PartitionId partition,
                                                                   storage::MutableKey key,
                                                                   storage::MutableWord expected,
                                                                   storage::MutableWord value,
                                                                   uint32_t key_type) override;

  const SharedQuicClient& client() const { return client_; }
  StorageAuthorizer& authorizer() const { return *reconnect_.authorizer; }
  // Where the back-off of each reconnection starts (1 s doubling to 30 s, ten attempts).
  void set_reconnect_backoff(RetryBackoff backoff) { reconnect_.backoff = backoff; }

 private:
  asio::awaitable<TransportResult<storage::SharedBytes>> run_command(CommandCode cmd, uint32_t session_id,
                                                                     PayloadParts payload);
  TransportResult<storage::SharedBytes> gave_up();

  ReconnectRequest reconnect_;
  base::Id16 repository_id_;
  std::function<asio::awaitable<std::string>()> repository_token_;
  std::function<void()> mark_connection_failed_;
  SharedQuicClient client_;
  base::Semaphore command_permits_{kCommandPermits};
};

// Builds the client on its first connection: opens stream 0 (failure: "creating initial QUIC stream
// to {} for repository {}"), awaits the authorizer's `authorize` and lets commands grow the stream set.
asio::awaitable<TransportResult<std::shared_ptr<QuicStorageClient>>> start_quic_storage_client(
    QuicStorageClientParts parts);

// The storage connector's whole procedure: opens the connection through `parts.connector` (quic_connect
// when none is given), then starts the client as above. A failure carries "connecting to {}".
asio::awaitable<TransportResult<std::shared_ptr<QuicStorageClient>>> connect_quic_storage_client(
    QuicStorageClientParts parts);

// What a failure of the command layer becomes at the boundary of a storage operation.
error_set::Traced<storage::TransportError> command_error_to_transport_error(
    CommandCode cmd, const CommandError& error, std::source_location loc = std::source_location::current());

}  // namespace vesk::transport::quic

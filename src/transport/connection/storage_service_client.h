// A client of the remote storage service as a connection holds it: the data operations of the
// content store's client plus what sessions need (start and release a session, query, close).
// Implemented over QUIC and over gRPC; `StorageServiceAdapter` puts a concrete client behind it.
// Shared by reference; safe from any number of tasks at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "storage/storage_client.h"

namespace vesk::transport {

using storage::TransportResult;

class StorageServiceClient : public storage::StorageClient {
 public:
  // Starts a session for the call `call_id` on the repository; gives its session id.
  virtual asio::awaitable<TransportResult<uint32_t>> authorize(base::Id16 repository_id, std::string call_id) = 0;
  // Ends the session on the server; best effort, the outcome is for information only.
  virtual asio::awaitable<TransportResult<void>> release_session(uint32_t session_id) = 0;
  // One answer byte per address, as the server sends them.
  virtual asio::awaitable<TransportResult<std::vector<uint8_t>>> query(uint32_t session_id,
                                                                      std::vector<storage::AddressWithId> addresses) = 0;
  // Ends the client's connection to the server.
  virtual asio::awaitable<void> close() = 0;
};

using SharedStorageServiceClient = std::shared_ptr<StorageServiceClient>;

// Puts a concrete storage client behind the interface: the data operations go to it unchanged,
// `authorize(label, repository_id)`, `release_session`, `query` and `close` likewise.
template <class Client>
class StorageServiceAdapter final : public StorageServiceClient {
 public:
  explicit StorageServiceAdapter(std::shared_ptr<Client> client) : client_(std::move(client)) {}

  const std::shared_ptr<Client>& inner() const { return client_; }

  asio::awaitable<TransportResult<uint32_t>> authorize(base::Id16 repository_id, std::string call_id) override {
    auto authorizing = client_->authorize(std::move(call_id), repository_id);
    co_return co_await std::move(authorizing);
  }
  asio::awaitable<TransportResult<void>> release_session(uint32_t session_id) override {
    using Released = decltype(client_->release_session(session_id));
    auto releasing = client_->release_session(session_id);
    if constexpr (std::is_same_v<Released, asio::awaitable<void>>) {
      co_await std::move(releasing);
      co_return TransportResult<void>{};
    } else {
      co_return co_await std::move(releasing);
    }
  }
  asio::awaitable<TransportResult<std::vector<uint8_t>>> query(uint32_t session_id,
                                                              std::vector<storage::AddressWithId> addresses) override {
    auto querying = client_->query(session_id, std::move(addresses));
    co_return co_await std::move(querying);
  }
  asio::awaitable<void> close() override {
    auto closing = client_->close();
    co_await std::move(closing);
  }

  storage::Task<TransportResult<storage::RemoteFragment>> get(uint32_t session_id,
                                                              storage::AddressWithId address) override {
    return client_->get(session_id, address);
  }
  storage::Task<TransportResult<storage::RemoteFragment>> get_alternate(uint32_t session_id,
                                                                        storage::AddressWithId address) override {
    return client_->get_alternate(session_id, address);
  }
  storage::Task<TransportResult<void>> put(uint32_t session_id, storage::AddressWithId address,
                                           storage::Fragment header, storage::SharedBytes payload) override {
    return client_->put(session_id, address, header, std::move(payload));
  }
  storage::Task<TransportResult<storage::VerifyResult>> verify(uint32_t session_id, storage::AddressWithId address,
                                                               bool heal) override {
    return client_->verify(session_id, address, heal);
  }
  storage::Task<TransportResult<storage::Fragment>> get_metadata(uint32_t session_id, storage::PartitionId partition,
                                                                 storage::AddressWithId address) override {
    return client_->get_metadata(session_id, partition, address);
  }
  storage::Task<TransportResult<void>> copy(uint32_t session_id, storage::PartitionId source_partition,
                                            storage::AddressWithId source, base::Id16 target_id) override {
    return client_->copy(session_id, source_partition, source, target_id);
  }
  storage::Task<TransportResult<storage::MutableWord>> mutable_load(uint32_t session_id, storage::PartitionId partition,
                                                                    storage::MutableKey key,
                                                                    uint32_t key_type) override {
    return client_->mutable_load(session_id, partition, key, key_type);
  }
  storage::Task<TransportResult<void>> mutable_store(uint32_t session_id, storage::PartitionId partition,
                                                     storage::MutableKey key, storage::MutableWord value,
                                                     uint32_t key_type) override {
    return client_->mutable_store(session_id, partition, key, value, key_type);
  }
  storage::Task<TransportResult<storage::MutableWord>> mutable_cas(uint32_t session_id, storage::PartitionId partition,
                                                                   storage::MutableKey key,
                                                                   storage::MutableWord expected,
                                                                   storage::MutableWord value,
                                                                   uint32_t key_type) override {
    return client_->mutable_cas(session_id, partition, key, expected, value, key_type);
  }

 private:
  std::shared_ptr<Client> client_;
};

}  // namespace vesk::transport

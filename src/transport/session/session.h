// Storage sessions. Every remote storage request runs in a session that one storage client of a
// connection started (`authorize`) and that a 32-bit id names. Sessions are started per (repository,
// call) on every storage client of the connection at once, kept together as a pool and handed out
// in rotation, so that the requests of one call spread over all storage connections. A `Session` is
// either started (a client and its session id, released on the server once its last holder lets
// go) or pending (started on first use through its populate step, the outcome shared by all its
// users until it is reset). Shared by reference; safe from any number of tasks at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/runtime/async_mutex.h"
#include "transport/connection/connection.h"

namespace vesk::transport {

class Session;
using SharedSession = std::shared_ptr<Session>;

// Makes the session a pending one stands for; each call starts a new attempt.
using PopulateSession = std::function<asio::awaitable<TransportResult<SharedSession>>()>;

// What a request goes through: the client and the session id on it.
struct SessionClient {
  SharedStorageClient client;
  uint32_t session_id = 0;
};

class Session {
 public:
  // A started session; it keeps a weak handle on its connection, for resets.
  Session(SharedStorageClient client, WeakConnection connection, uint32_t session_id);
  explicit Session(PopulateSession populate);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool is_started() const { return started_.has_value(); }
  // The started form's client and id (empty for a pending session).
  std::optional<SessionClient> started() const;
  // The started form's connection, while it lives.
  SharedConnection connection() const;
  // For a session whose id the caller released itself: nothing is released when it is dropped.
  void disarm() { armed_.store(false); }

 private:
  friend asio::awaitable<TransportResult<SessionClient>> get_or_populate_session(Session& session);
  friend void reset_session(Session& session);

  struct Started {
    SharedStorageClient client;
    WeakConnection connection;
    uint32_t session_id = 0;
  };
  using Outcome = std::variant<SharedSession, error_set::Traced<storage::TransportError>>;

  std::optional<Started> started_;
  std::atomic<bool> armed_{true};

  PopulateSession populate_;
  base::AsyncMutex populating_;  // one populate at a time
  std::mutex outcome_lock_;      // held for a read or a swap of the outcome only
  std::optional<Outcome> outcome_;
};

// The sessions of one key, handed out in rotation.
struct SessionPool {
  std::vector<SharedSession> sessions;  // never empty
  std::atomic<uint64_t> next{0};
};

SharedSession new_pending_session(PopulateSession populate);

// A session of the key's live pool in rotation, starting the pool first (one session per storage
// client, in parallel) when the key has none. Waits for the storage group: a failed group marks the
// connection failed and gives its error; no storage pool gives `Internal` "not connected". When
// any start fails, its first error (in completion order) is the result and nothing is recorded.
asio::awaitable<TransportResult<SharedSession>> start_session(SharedConnection connection, std::string call_id,
                                                              base::Id16 repository_id);

// The client and session id of a started session, or of the one a pending session populated (once;
// a failure stays and is returned to every later use until the session is reset).
asio::awaitable<TransportResult<SessionClient>> get_or_populate_session(Session& session);

// Before a retry: drops every pool of the session's connection, and makes a pending session
// populate again at its next use. Never blocks or fails.
void reset_session(Session& session);

// Drops the pool of one key; the pool dies once nothing else holds it.
void remove_session(Connection& connection, base::Id16 repository_id, const std::string& call_id);
// Drops every pool of the connection.
void clear_connection_sessions(Connection& connection);

// Storage requests through a session: the session's client and id, then the client's operation
// with the caller's arguments; its result unchanged.
asio::awaitable<TransportResult<storage::RemoteFragment>> session_get(Session& session, storage::AddressWithId address);
asio::awaitable<TransportResult<storage::RemoteFragment>> session_get_alternate(Session& session,
                                                                                storage::AddressWithId address);
asio::awaitable<TransportResult<storage::Fragment>> session_get_metadata(Session& session,
                                                                         storage::PartitionId partition,
                                                                         storage::AddressWithId address);
// The payload is released before the result is returned, also when no session could be had.
asio::awaitable<TransportResult<void>> session_put(Session& session, storage::AddressWithId address,
                                                   storage::Fragment header, storage::SharedBytes payload);
asio::awaitable<TransportResult<std::vector<uint8_t>>> session_query(Session& session,
                                                                    std::vector<storage::AddressWithId> addresses);
asio::awaitable<TransportResult<storage::VerifyResult>> session_verify(Session& session,
                                                                       storage::AddressWithId address, bool heal);
asio::awaitable<TransportResult<void>> session_copy(Session& session, storage::PartitionId source_partition,
                                                    storage::AddressWithId source, base::Id16 target_id);
asio::awaitable<TransportResult<storage::MutableWord>> session_mutable_load(Session& session,
                                                                            storage::PartitionId partition,
                                                                            storage::MutableKey key,
                                                                            uint32_t key_type);
asio::awaitable<TransportResult<void>> session_mutable_store(Session& session, storage::PartitionId partition,
                                                             storage::MutableKey key, storage::MutableWord value,
                                                             uint32_t key_type);
asio::awaitable<TransportResult<storage::MutableWord>> session_mutable_cas(Session& session,
                                                                           storage::PartitionId partition,
                                                                           storage::MutableKey key,
                                                                           storage::MutableWord expected,
                                                                           storage::MutableWord value,
                                                                           uint32_t key_type);

}  // namespace vesk::transport

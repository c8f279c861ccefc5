// Re-establishing a lost QUIC storage connection: one reconnection at a time per client, up to ten
// attempts with randomised exponential back-off, then stream 0 and the storage authorization on the
// new connection and a new generation. A command that observed an older generation finds the work
// done and repeats its attempt. Safe from any number of tasks at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/runtime/retry_delay.h"
#include "storage/fragment/storage_error.h"
#include "transport/quic/quic_client.h"
#include "transport/quic/quic_connect_options.h"

namespace vesk::transport::quic {

using RetryBackoff = base::RetryDelay;

// The back-off of a reconnection: 1 s doubling to 30 s, ten attempts.
inline constexpr RetryBackoff kQuicReconnectBackoff{1000, 30000, 0, 10, 0.1f};

// The pause before the next attempt: false at once when the attempts are used up; else sleeps the
// delay plus a random part of at most 100 ms, doubles the delay up to its maximum and counts one.
inline asio::awaitable<bool> backoff_wait(RetryBackoff& backoff) { return base::retry_delay_wait(backoff); }
// The delay of the next wait for a uniform `r` in [0, 1), in milliseconds.
inline uint64_t backoff_delay_ms(const RetryBackoff& backoff, float r) {
  return backoff.delay_ms + base::retry_delay_jitter_ms(backoff, r);
}

// The storage service's authorization hook: `authorize` after the first connection, `reauthorize`
// after a reconnection once stream 0 is open. This client's hook succeeds at once.
class StorageAuthorizer {
 public:
  virtual ~StorageAuthorizer() = default;
  virtual asio::awaitable<storage::TransportResult<void>> authorize();
  virtual asio::awaitable<CommandResult<void>> reauthorize(SharedQuicClient client);
};

struct ReconnectRequest {
  std::shared_ptr<StorageAuthorizer> authorizer;
  std::string address;
  QuicConnectOptions options;
  QuicConnector connector;
  // Where the back-off of each reconnection starts.
  RetryBackoff backoff = kQuicReconnectBackoff;
};

// Succeeds once the client runs on a connection newer than `observed_generation`, made by this call
// or by one before it; fails when the client has given up (its generation is then 0 for good).
asio::awaitable<storage::TransportResult<void>> reconnect(const ReconnectRequest& request, SharedQuicClient client,
                                                          uint32_t observed_generation);

}  // namespace vesk::transport::quic

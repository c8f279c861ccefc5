// The readiness of one service group of a connection: pending until the group's background connect
// decides it, then connected or failed with an error, for good (the first outcome wins). Waiters
// registered before the decision are all woken by it; later ones return at once. Shared by the
// connection and its tasks; safe from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include <asio/awaitable.hpp>

#include "base/runtime/semaphore.h"
#include "storage/fragment/storage_error.h"

namespace vesk::transport {

class ServiceReadiness {
 public:
  ServiceReadiness() = default;
  ServiceReadiness(const ServiceReadiness&) = delete;
  ServiceReadiness& operator=(const ServiceReadiness&) = delete;

  // Decides the outcome when it is still pending and wakes every waiter; a later outcome is dropped.
  // True when this call decided it.
  bool settle(storage::TransportResult<void> outcome);
  // Waits for the decision; a failure gives each waiter its own copy of the stored error.
  asio::awaitable<storage::TransportResult<void>> wait();
  // The outcome when decided, without waiting.
  std::optional<storage::TransportResult<void>> outcome() const;

 private:
  mutable std::mutex lock_;
  std::optional<storage::TransportResult<void>> outcome_;
  // Holds no permit until the decision, then enough for every waiter to pass.
  base::Semaphore open_{0};
};

using SharedReadiness = std::shared_ptr<ServiceReadiness>;

}  // namespace vesk::transport

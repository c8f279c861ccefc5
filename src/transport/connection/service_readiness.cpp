#include "transport/connection/service_readiness.h"

#include <utility>

namespace vesk::transport {
namespace {

// Waiters take one permit and give it back, so the gate never closes again once opened.
constexpr size_t kOpenPermits = size_t{1} << 40;

}  // namespace

bool ServiceReadiness::settle(storage::TransportResult<void> outcome) {
  {
    std::lock_guard guard(lock_);
    if (outcome_) return false;
    outcome_.emplace(std::move(outcome));
  }
  open_.add_permits(kOpenPermits);
  return true;
}

std::optional<storage::TransportResult<void>> ServiceReadiness::outcome() const {
  std::lock_guard guard(lock_);
  return outcome_;
}

asio::awaitable<storage::TransportResult<void>> ServiceReadiness::wait() {
  for (;;) {
    if (auto decided = outcome()) co_return std::move(*decided);
    // The gate opens after the outcome is stored, so passing it means the outcome is there.
    auto passing = open_.acquire(1);
    auto permit = co_await std::move(passing);
  }
}

}  // namespace vesk::transport

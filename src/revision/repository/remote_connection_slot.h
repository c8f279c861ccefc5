// The remote connection state of one repository context: offline, connecting (a shared pending
// attempt), connected or failed. Every user of the slot shares one attempt and its outcome; offline,
// connected and failed are final, and connecting is left exactly once. The slot is guarded by an async
// reader-writer lock that is never held while the attempt is awaited. Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "base/runtime/async_mutex.h"
#include "base/runtime/semaphore.h"
#include "revision/repository/remote_connection.h"

namespace vesk::revision {

// The outcome of one connection attempt, shared by everyone waiting for it. Copies share the attempt.
class PendingConnect {
 public:
  PendingConnect();
  // Settles the attempt; only the first outcome counts.
  void complete(ConnectOutcome outcome) const;
  // Waits until the attempt has settled and returns a copy of its outcome.
  storage::Task<ConnectOutcome> wait() const;

 private:
  struct State {
    std::mutex mutex;
    std::optional<ConnectOutcome> outcome;
    base::Semaphore settled{0};
  };
  std::shared_ptr<State> state_;
};

namespace connection_state {
struct Offline {};
struct Connecting {
  PendingConnect pending;
};
struct Connected {
  RemoteConnectionRef connection;
};
struct Failed {
  error_set::Traced<error_set::TransportError> error;
};
}  // namespace connection_state

using ConnectionState = std::variant<connection_state::Offline, connection_state::Connecting,
                                     connection_state::Connected, connection_state::Failed>;

// `NoRemote` gives offline, a connection connected, any other error failed.
ConnectionState state_from_outcome(ConnectOutcome outcome);

class RemoteConnectionSlot {
 public:
  explicit RemoteConnectionSlot(ConnectionState state) : state_(std::move(state)) {}

  // The connection, or the error every request of this slot gets: `NoRemote` when offline, the
  // stored failure when failed. While connecting, waits for the shared attempt and settles the slot.
  storage::Task<ConnectOutcome> get();

 private:
  mutable base::AsyncRwLock lock_;
  ConnectionState state_;
};

using RemoteSlotRef = std::shared_ptr<RemoteConnectionSlot>;

}  // namespace vesk::revision

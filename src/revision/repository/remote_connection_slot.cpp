/*
 * Lets many tasks wait for one connection attempt and then turns its outcome into a lasting state.
 * A task that finds the slot connecting copies the shared attempt, waits on its semaphore with no
 * slot lock held, and stores the result under the write lock. Later calls are answered from that
 * state under the read lock alone.
 */
#include "revision/repository/remote_connection_slot.h"

#include <utility>

#include "error_set/boundary/transport_errors.h"

namespace vesk::revision {

PendingConnect::PendingConnect() : state_(std::make_shared<State>()) {}

void PendingConnect::complete(ConnectOutcome outcome) const {
  {
    std::lock_guard lock(state_->mutex);
    // A second outcome returns here before a permit is added, so the semaphore gets one permit in
    // total.
    if (state_->outcome) return;
    state_->outcome.emplace(std::move(outcome));
  }
  // One permit is enough: every waiter returns it as it passes.
  state_->settled.add_permits(1);
}

storage::Task<ConnectOutcome> PendingConnect::wait() const {
  // The local reference keeps the state alive across the suspension even if this object is
  // destroyed meanwhile.
  std::shared_ptr<State> state = state_;
  {
    auto passed = co_await state->settled.acquire(1);
  }
  // The permit is added only after the outcome is stored, so the dereference below cannot meet an
  // empty optional.
  std::lock_guard lock(state->mutex);
  co_return *state->outcome;
}

ConnectionState state_from_outcome(ConnectOutcome outcome) {
  if (outcome) return connection_state::Connected{std::move(*outcome)};
  if (outcome.error().inner.kind() == error_set::ErrorKind::NoRemote) return connection_state::Offline{};
  return connection_state::Failed{std::move(outcome.error())};
}

storage::Task<ConnectOutcome> RemoteConnectionSlot::get() {
  std::optional<PendingConnect> pending;
  {
    auto reading = co_await lock_.read();
    if (auto* connected = std::get_if<connection_state::Connected>(&state_)) co_return connected->connection;
    if (auto* failed = std::get_if<connection_state::Failed>(&state_)) co_return std::unexpected(failed->error);
    if (std::holds_alternative<connection_state::Offline>(state_)) {
      co_return std::unexpected(error_set::new_transport_no_remote_error());
    }
    // Copied out because the read lock ends with this block and the state may be replaced during
    // the wait.
    pending = std::get<connection_state::Connecting>(state_).pending;
  }
  ConnectOutcome outcome = co_await pending->wait();
  {
    auto writing = co_await lock_.write();
    // Several waiters can arrive here; the first settles the slot and the rest find it no longer
    // connecting. The outcome is passed as a copy because it is still returned below.
    if (std::holds_alternative<connection_state::Connecting>(state_)) state_ = state_from_outcome(outcome);
  }
  co_return outcome;
}

}  // namespace vesk::revision

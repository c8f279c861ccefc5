/*
 * Keeps the outcome of the connect, good or bad, so that later callers get it without a new
 * attempt. The async lock is held across the whole connect; the plain mutex guards only the stored
 * outcome and is never held while a coroutine waits.
 */
#include "revision/content/repository_context.h"

namespace vesk::revision {

RepositoryContext::RepositoryContext(storage::StoreHandle immutable_store, base::Id16 repository_id,
                                     RepositorySwitches switches, RemoteConnector connector)
    : immutable_store_(std::move(immutable_store)),
      repository_id_(repository_id),
      switches_(switches),
      connector_(std::move(connector)) {}

std::optional<storage::TransportResult<RemoteConnectionRef>> RepositoryContext::settled_connection() const {
  std::lock_guard lock(connection_mutex_);
  return connection_;
}

storage::Task<storage::TransportResult<RemoteConnectionRef>> RepositoryContext::get_remote_connection() {
  if (auto settled = settled_connection()) co_return std::move(*settled);
  auto guard = co_await connecting_.lock();
  // A caller that had to wait finds the outcome stored by the one before it.
  if (auto settled = settled_connection()) co_return std::move(*settled);
  storage::TransportResult<RemoteConnectionRef> outcome = std::unexpected(
      error_set::make_traced(error_set::TransportError(error_set::NoRemote{})));
  if (connector_) outcome = co_await connector_();
  std::lock_guard lock(connection_mutex_);
  connection_ = outcome;
  co_return outcome;
}

}  // namespace vesk::revision

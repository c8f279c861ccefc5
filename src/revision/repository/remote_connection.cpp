/*
 * Keeps the process-wide hooks through which connections are opened, and supplies the answers of
 * clients and connections that lack an optional service. A connect job goes to the installed job
 * function or, without one, to `open_repository_connection`, which opens through the installed
 * opener and then starts a session. The opener is guarded by a mutex and the job pointer is
 * atomic, so either can be replaced while connections are being opened.
 */
#include "revision/repository/remote_connection.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "error_set/boundary/transport_errors.h"

namespace vesk::revision {
namespace {

std::mutex opener_mutex;
// Returns a reference to shared state, so callers must hold `opener_mutex` for as long as they use
// it.
ConnectionOpener& installed_opener() {
  // Never destroyed: tasks may still use it while the process exits.
  static auto* opener = new ConnectionOpener;
  return *opener;
}

std::atomic<ConnectJob> installed_job{nullptr};

// Returns a copy so that the mutex is released before the opener runs.
ConnectionOpener current_opener() {
  std::lock_guard lock(opener_mutex);
  return installed_opener();
}

bool is_zero(const base::Id16& id) { return id == base::Id16{}; }

}  // namespace

// The default for a client that does not override the call: the failure comes back as an ordinary
// result whose text names the operation. The other defaults below work the same way.
storage::Task<storage::TransportResult<std::vector<BranchSummary>>> RevisionClient::branch_list() {
  co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::NotSupported{"branch list"}));
}

storage::Task<storage::TransportResult<RevisionListPage>> RevisionClient::revision_list(RevisionListStart) {
  co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::NotSupported{"revision list"}));
}

storage::Task<storage::TransportResult<void>> RevisionClient::branch_delete(base::Id16) {
  co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::NotSupported{"branch delete"}));
}

storage::Task<storage::TransportResult<base::Address>> RevisionClient::branch_create(RemoteBranchCreate) {
  co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::NotSupported{"branch create"}));
}

storage::Task<storage::TransportResult<BranchPushAnswer>> RevisionClient::branch_push(base::Id16, base::Address, bool,
                                                                                      bool) {
  co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::NotSupported{"branch push"}));
}

storage::Task<storage::TransportResult<RevisionClientRef>> RemoteConnection::revision_client(base::Id16) {
  co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::NotSupported{"revision service"}));
}

storage::Task<storage::TransportResult<AdminClientRef>> RemoteConnection::admin_client() {
  co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::NotSupported{"admin service"}));
}

storage::Task<storage::TransportResult<LockClientRef>> RemoteConnection::lock_client(base::Id16) {
  co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::NotSupported{"lock service"}));
}

std::string RemoteConnection::auth_url() const { return std::string(); }

storage::Task<storage::TransportResult<std::string>> RemoteConnection::user_id(std::string, base::Id16) {
  co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::NotSupported{"user lookup"}));
}

void set_connection_opener(ConnectionOpener opener) {
  std::lock_guard lock(opener_mutex);
  installed_opener() = std::move(opener);
}

void set_default_connection_opener(ConnectionOpener opener) {
  std::lock_guard lock(opener_mutex);
  // The test and the installation share one lock, so of two racing defaults the first stays and no
  // explicitly installed opener is overwritten.
  if (!installed_opener()) installed_opener() = std::move(opener);
}

storage::Task<ConnectOutcome> open_connection(ConnectionTarget target, base::Id16 repository_id) {
  // This local copy lives in the coroutine until the awaited task ends, so replacing the hook
  // meanwhile does not disturb an attempt under way.
  ConnectionOpener opener = current_opener();
  if (!opener) {
    co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::NotSupported{"remote connection"}));
  }
  co_return co_await opener(std::move(target), repository_id);
}

storage::Task<ConnectOutcome> open_repository_connection(ConnectRequest request, uint32_t connection_setting) {
  ConnectionTarget target{std::move(request.remote_url), std::move(request.identity), connection_setting};
  auto connection = co_await open_connection(std::move(target), request.repository_id);
  // A failed attempt returns its error here, and an all-zero id returns the connection without a
  // session, as there is no repository to start one for.
  if (!connection || is_zero(request.repository_id)) co_return connection;
  auto session = co_await (*connection)->start_session(std::move(request.call_id), request.repository_id);
  // The session itself is not handed on; only its success matters, and a failure replaces the
  // connection that was already opened.
  if (!session) co_return std::unexpected(std::move(session.error()));
  co_return connection;
}

// Passing null brings back the default job. The release store pairs with the acquire load in
// `run_connect_job`, so a job sees what its installer wrote beforehand.
void set_connect_job(ConnectJob job) { installed_job.store(job, std::memory_order_release); }

storage::Task<ConnectOutcome> run_connect_job(ConnectRequest request) {
  ConnectJob job = installed_job.load(std::memory_order_acquire);
  if (job != nullptr) co_return co_await job(std::move(request));
  co_return co_await open_repository_connection(std::move(request), 0);
}

}  // namespace vesk::revision

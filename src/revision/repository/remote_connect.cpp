/*
 * Runs a repository's connection attempt in the background and derives contexts for other
 * repositories from a connected one. The opening gets its slot state at once, while a spawned job
 * connects and a detached watcher passes the outcome to whoever waits on the pending attempt.
 * Derived contexts first await the source's slot, then open their own connection to the same
 * target.
 */
#include "revision/repository/remote_connect.h"

#include <utility>

#include "base/log/log.h"
#include "base/runtime/spawn.h"
#include "base/url_for_log.h"
#include "error_set/boundary/transport_errors.h"

namespace vesk::revision {
namespace {

// Settles the attempt with "connect task failed" unless the job's own outcome settled it first; so
// waiters are never left behind, not even when the watching task is dropped unrun.
class FailureUnlessSettled {
 public:
  explicit FailureUnlessSettled(PendingConnect pending) : pending_(std::move(pending)) {}
  ~FailureUnlessSettled() {
    // An exception leaving a destructor would end the process, so whatever completing throws is
    // dropped here.
    try {
      pending_.complete(std::unexpected(error_set::new_transport_internal_error("connect task failed")));
    } catch (...) {
    }
  }
  FailureUnlessSettled(const FailureUnlessSettled&) = delete;
  FailureUnlessSettled& operator=(const FailureUnlessSettled&) = delete;

 private:
  PendingConnect pending_;
};

asio::awaitable<void> settle_when_done(base::JoinHandle<ConnectOutcome> job, PendingConnect pending) {
  FailureUnlessSettled fallback(pending);
  auto joined = co_await job.join();
  // A failed join carries no outcome to pass on; the attempt is then settled by `fallback` when
  // this coroutine ends.
  if (joined) pending.complete(std::move(*joined));
}

// Takes the slot by value so that the coroutine owns it; the context that `get_remote_connection`
// was given by reference need not outlive the wait.
storage::Task<ConnectOutcome> await_slot(RemoteSlotRef slot) { co_return co_await slot->get(); }

// A failed connection does not fail the task: the outcome, good or bad, is stored in the new
// context, and callers find the error there. `source` is held by value because it is read again
// after both awaits.
storage::Task<RepositoryRef> derive_connected(RepositoryRef source, base::Id16 repository_id, bool linked) {
  ConnectOutcome outcome = co_await get_remote_connection(*source);
  if (outcome) {
    ConnectionTarget target = (*outcome)->target();
    outcome = co_await open_connection(std::move(target), repository_id);
  }
  co_return std::make_shared<RepositoryContext>(
      derive_remote_context(*source, repository_id, std::move(outcome), linked));
}

}  // namespace

ConnectionState start_remote_connect(base::Id16 repository_id, bool offline, std::string call_id,
                                     std::optional<std::string> remote_url, std::optional<std::string> identity) {
  // Only a missing address counts as no remote here; `open_repository` turns an empty one into
  // none before calling.
  if (offline || !remote_url) return connection_state::Offline{};
  VESK_LOG_DEBUG("vesk_revision::repository", "Using repository config remote: {}", base::url_for_log(*remote_url));
  ConnectRequest request{std::move(*remote_url), identity.value_or(std::string()), std::move(call_id), repository_id};
  PendingConnect pending;
  auto job = base::spawn(run_connect_job(std::move(request)));
  // The watcher's copy and the returned one stand for the same attempt, so completing the first
  // wakes those who wait on the second.
  base::spawn_detached(settle_when_done(std::move(job), pending));
  return connection_state::Connecting{std::move(pending)};
}

storage::Task<ConnectOutcome> get_remote_connection(const RepositoryContext& context) {
  return await_slot(context.remote());
}

storage::Task<RepositoryRef> connect_repository_remote(RepositoryRef source, base::Id16 repository_id) {
  return derive_connected(std::move(source), repository_id, true);
}

storage::Task<RepositoryRef> connect_layer_repository_remote(RepositoryRef source, base::Id16 repository_id) {
  return derive_connected(std::move(source), repository_id, false);
}

}  // namespace vesk::revision

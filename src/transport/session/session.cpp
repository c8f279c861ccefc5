/*
 * Hands out storage sessions and sends storage requests through them. start_session looks a key up
 * among the storage pool's weak entries, starts one session per client if no live pool is found,
 * and stores the strong reference in the connection's map, so clearing that map lets the pools
 * die. The request functions at the end take a client and id from get_or_populate_session, which
 * runs a pending session's populate step under an async mutex, and then await one client
 * operation.
 */
#include "transport/session/session.h"

#include <utility>

#include "base/runtime/join_set.h"
#include "base/runtime/spawn.h"
#include "error_set/convert.h"

namespace vesk::transport {
namespace {

using storage::TransportError;
using Traced = error_set::Traced<TransportError>;

template <class T>
TransportResult<T> fail(Traced error) {
  return std::unexpected(std::move(error));
}

// The sessions the start tasks of one pool made, in the order the tasks finished.
struct StartedSessions {
  std::mutex lock;
  std::vector<SharedSession> sessions;
};

// Takes its arguments by value, so the task's frame owns them for as long as it runs. A failed
// authorize returns before a Session exists, so there is no id to release.
asio::awaitable<TransportResult<void>> session_start_task(SharedStorageClient client, WeakConnection connection,
                                                          std::string call_id, base::Id16 repository_id,
                                                          std::shared_ptr<StartedSessions> results) {
  auto authorizing = client->authorize(std::move(call_id), repository_id);
  VESK_CO_TRY(session_id, co_await std::move(authorizing));
  // The client is moved only now, since the authorize call above ran on it. From here the Session
  // owns the id.
  auto session = std::make_shared<Session>(std::move(client), std::move(connection), session_id);
  // Locked after the last co_await: a std::mutex must not be held across a suspension, as the task
  // could resume on another thread.
  std::lock_guard guard(results->lock);
  results->sessions.push_back(std::move(session));
  co_return TransportResult<void>{};
}

// One new session per storage client of the pool, started in parallel. Every task is waited for;
// the first failure in completion order is the result, and the sessions the other tasks started are
// then released again as they are dropped.
asio::awaitable<TransportResult<std::shared_ptr<SessionPool>>> start_pool(const SharedConnection& connection,
                                                                          const StoragePool& storage,
                                                                          const SessionKey& key) {
  auto results = std::make_shared<StartedSessions>();
  results->sessions.reserve(storage.clients.size());
  base::JoinSet<TransportResult<void>> tasks;
  for (const auto& client : storage.clients) {
    tasks.spawn(session_start_task(client, connection, key.call_id, key.repository_id, results));
  }
  std::optional<Traced> failure;
  for (;;) {
    auto joining = tasks.join_next();
    auto joined = co_await std::move(joining);
    if (!joined) break;
    // Keeps joining after a failure, so no task is still adding sessions when the list is dropped.
    if (failure) continue;
    // Two layers can fail: the outer one when the task itself did not complete, the inner one when
    // authorize returned an error.
    if (!*joined) {
      failure = error_set::internal_from_text<TransportError>("session_start task join failure");
    } else if (!**joined) {
      failure = std::move((**joined).error());
    }
  }
  if (failure) co_return fail<std::shared_ptr<SessionPool>>(std::move(*failure));
  auto pool = std::make_shared<SessionPool>();
  {
    std::lock_guard guard(results->lock);
    pool->sessions = std::move(results->sessions);
  }
  // Reached without a failure when storage.clients is empty, as no task ran. The modulo in
  // start_session relies on a pool that is not empty.
  if (pool->sessions.empty()) {
    co_return fail<std::shared_ptr<SessionPool>>(
        error_set::internal_from_text<TransportError>("no storage session could be started"));
  }
  co_return pool;
}

}  // namespace

// The connection handle must stay weak: the connection's map holds the pools and the pools hold
// the sessions, so a strong one would close a cycle and keep them all alive.
Session::Session(SharedStorageClient client, WeakConnection connection, uint32_t session_id)
    : started_(Started{std::move(client), std::move(connection), session_id}) {}

// Leaves started_ empty, which marks the session as pending; its destructor then has no id to
// release.
Session::Session(PopulateSession populate) : populate_(std::move(populate)) {}

Session::~Session() {
  if (!started_ || !armed_.load()) return;
  try {
    storage::release_session_in_background(std::move(started_->client), started_->session_id);
  } catch (...) {
    // Without a runtime the server ends the session with the connection.
  }
}

// Copies the shared client, so a request keeps the client alive even if the session is dropped
// meanwhile.
std::optional<SessionClient> Session::started() const {
  if (!started_) return std::nullopt;
  return SessionClient{started_->client, started_->session_id};
}

SharedConnection Session::connection() const { return started_ ? started_->connection.lock() : nullptr; }

SharedSession new_pending_session(PopulateSession populate) { return std::make_shared<Session>(std::move(populate)); }

asio::awaitable<TransportResult<SharedSession>> start_session(SharedConnection connection, std::string call_id,
                                                              base::Id16 repository_id) {
  auto waiting = connection->storage_ready->wait();
  auto ready = co_await std::move(waiting);
  if (!ready) {
    mark_connection_failed(connection);
    co_return fail<SharedSession>(std::move(ready.error()));
  }
  VESK_CO_TRY(storage, current_storage_pool(*connection));
  SessionKey key{repository_id, std::move(call_id)};

  std::shared_ptr<SessionPool> chosen;
  // An expired entry locks to null, and the key then counts as having no pool.
  if (auto entry = storage->session_pools.find(key)) chosen = entry->lock();
  if (!chosen) {
    auto starting = start_pool(connection, *storage, key);
    VESK_CO_TRY(fresh, co_await std::move(starting));
    storage->session_repositories.insert(repository_id, true);
    std::shared_ptr<SessionPool> surplus;
    // Looks at the slot again, since another start for the key may have filled it during the
    // await. A live pool wins; an empty or expired slot takes the fresh one.
    chosen = storage->session_pools.update(key, [&](std::optional<std::weak_ptr<SessionPool>>& slot) {
      if (slot) {
        if (auto live = slot->lock()) {
          surplus = fresh;
          return live;
        }
      }
      slot = std::weak_ptr<SessionPool>(fresh);
      return fresh;
    });
    // Another start for the key got there first: its pool is used and these sessions end now.
    if (surplus) {
      for (const auto& session : surplus->sessions) {
        // Disarmed first, because the id is released explicitly below and the destructor would
        // release it a second time.
        session->disarm();
        auto target = session->started();
        auto releasing = target->client->release_session(target->session_id);
        co_await std::move(releasing);
      }
    }
  }
  // fetch_add returns the old count, so with 3 sessions successive calls get indexes 0, 1, 2, 0.
  const size_t index = chosen->next.fetch_add(1) % chosen->sessions.size();
  SharedSession session = chosen->sessions[index];
  // The strong reference that keeps the pool alive after this call. Stored last, because key and
  // chosen are moved from here.
  connection->sessions.insert(std::move(key), std::move(chosen));
  co_return session;
}

// A started session answers at once, without a lock. If requests A and B reach a pending one
// together, A holds populating_ while it awaits populate_; B waits, then finds the stored outcome
// and does not populate again. If populate_ throws, nothing is stored and the next use tries
// again.
asio::awaitable<TransportResult<SessionClient>> get_or_populate_session(Session& session) {
  if (auto started = session.started()) co_return std::move(*started);
  auto locking = session.populating_.lock();
  auto guard = co_await std::move(locking);
  std::optional<Session::Outcome> outcome;
  {
    std::lock_guard lock(session.outcome_lock_);
    outcome = session.outcome_;
  }
  if (!outcome) {
    auto populating = session.populate_();
    auto made = co_await std::move(populating);
    outcome = made ? Session::Outcome(std::move(*made)) : Session::Outcome(std::move(made.error()));
    // reset_session takes only this short lock, so it does not wait for a running populate.
    std::lock_guard lock(session.outcome_lock_);
    session.outcome_ = outcome;
  }
  if (auto* error = std::get_if<Traced>(&*outcome)) co_return fail<SessionClient>(*error);
  const SharedSession& made = std::get<SharedSession>(*outcome);
  // A null or pending result is refused, but it stays stored, so later uses get the same error
  // until a reset.
  if (!made || !made->is_started()) {
    co_return fail<SessionClient>(error_set::internal_from_text<TransportError>("nested pending session"));
  }
  co_return *made->started();
}

// A started session keeps its own id and only the connection's pools are dropped; a pending one
// also loses its stored outcome.
void reset_session(Session& session) {
  if (session.is_started()) {
    if (auto connection = session.connection()) clear_connection_sessions(*connection);
    return;
  }
  // Declared outside the locked block, so that a session whose last reference this is gets
  // destroyed after outcome_lock_ is free.
  std::optional<Session::Outcome> dropped;
  {
    std::lock_guard lock(session.outcome_lock_);
    dropped = std::exchange(session.outcome_, std::nullopt);
  }
  if (!dropped) return;
  if (auto* made = std::get_if<SharedSession>(&*dropped); made && *made) {
    if (auto connection = (*made)->connection()) clear_connection_sessions(*connection);
  }
}

// The entry is taken into a local and destroyed on return, after the take call is over, so session
// destructors do not run inside it. Sessions already handed out live on with their holders.
void remove_session(Connection& connection, base::Id16 repository_id, const std::string& call_id) {
  auto removed = connection.sessions.take(SessionKey{repository_id, call_id});
}

void clear_connection_sessions(Connection& connection) { auto removed = connection.sessions.take_all(); }

// The pattern of the requests below: the caller keeps the session alive during the await, and the
// local target keeps the client alive until the operation ends.
asio::awaitable<TransportResult<storage::RemoteFragment>> session_get(Session& session, storage::AddressWithId address) {
  auto getting = get_or_populate_session(session);
  VESK_CO_TRY(target, co_await std::move(getting));
  auto running = target.client->get(target.session_id, address);
  co_return co_await std::move(running);
}

asio::awaitable<TransportResult<storage::RemoteFragment>> session_get_alternate(Session& session,
                                                                                storage::AddressWithId address) {
  auto getting = get_or_populate_session(session);
  VESK_CO_TRY(target, co_await std::move(getting));
  auto running = target.client->get_alternate(target.session_id, address);
  co_return co_await std::move(running);
}

asio::awaitable<TransportResult<storage::Fragment>> session_get_metadata(Session& session,
                                                                         storage::PartitionId partition,
                                                                         storage::AddressWithId address) {
  auto getting = get_or_populate_session(session);
  VESK_CO_TRY(target, co_await std::move(getting));
  auto running = target.client->get_metadata(target.session_id, partition, address);
  co_return co_await std::move(running);
}

// Tests target by hand instead of using VESK_CO_TRY, because the error path has to drop the
// payload before it returns.
asio::awaitable<TransportResult<void>> session_put(Session& session, storage::AddressWithId address,
                                                   storage::Fragment header, storage::SharedBytes payload) {
  auto getting = get_or_populate_session(session);
  auto target = co_await std::move(getting);
  if (!target) {
    // A coroutine parameter lives until the frame is destroyed, which can be after the caller has
    // the result, so the bytes are let go here by assignment.
    payload = storage::SharedBytes();
    co_return fail<void>(std::move(target.error()));
  }
  auto running = target->client->put(target->session_id, address, header, std::move(payload));
  co_return co_await std::move(running);
}

asio::awaitable<TransportResult<std::vector<uint8_t>>> session_query(Session& session,
                                                                    std::vector<storage::AddressWithId> addresses) {
  auto getting = get_or_populate_session(session);
  VESK_CO_TRY(target, co_await std::move(getting));
  auto running = target.client->query(target.session_id, std::move(addresses));
  co_return co_await std::move(running);
}

asio::awaitable<TransportResult<storage::VerifyResult>> session_verify(Session& session,
                                                                       storage::AddressWithId address, bool heal) {
  auto getting = get_or_populate_session(session);
  VESK_CO_TRY(target, co_await std::move(getting));
  auto running = target.client->verify(target.session_id, address, heal);
  co_return co_await std::move(running);
}

// No payload passes through here, only the source's partition and address and the target id.
asio::awaitable<TransportResult<void>> session_copy(Session& session, storage::PartitionId source_partition,
                                                    storage::AddressWithId source, base::Id16 target_id) {
  auto getting = get_or_populate_session(session);
  VESK_CO_TRY(target, co_await std::move(getting));
  auto running = target.client->copy(target.session_id, source_partition, source, target_id);
  co_return co_await std::move(running);
}

asio::awaitable<TransportResult<storage::MutableWord>> session_mutable_load(Session& session,
                                                                            storage::PartitionId partition,
                                                                            storage::MutableKey key,
                                                                            uint32_t key_type) {
  auto getting = get_or_populate_session(session);
  VESK_CO_TRY(target, co_await std::move(getting));
  auto running = target.client->mutable_load(target.session_id, partition, key, key_type);
  co_return co_await std::move(running);
}

asio::awaitable<TransportResult<void>> session_mutable_store(Session& session, storage::PartitionId partition,
                                                             storage::MutableKey key, storage::MutableWord value,
                                                             uint32_t key_type) {
  auto getting = get_or_populate_session(session);
  VESK_CO_TRY(target, co_await std::move(getting));
  auto running = target.client->mutable_store(target.session_id, partition, key, value, key_type);
  co_return co_await std::move(running);
}

// expected and value have the same type, so swapping them would still compile; expected goes
// first.
asio::awaitable<TransportResult<storage::MutableWord>> session_mutable_cas(Session& session,
                                                                           storage::PartitionId partition,
                                                                           storage::MutableKey key,
                                                                           storage::MutableWord expected,
                                                                           storage::MutableWord value,
                                                                           uint32_t key_type) {
  auto getting = get_or_populate_session(session);
  VESK_CO_TRY(target, co_await std::move(getting));
  auto running = target.client->mutable_cas(target.session_id, partition, key, expected, value, key_type);
  co_return co_await std::move(running);
}

}  // namespace vesk::transport

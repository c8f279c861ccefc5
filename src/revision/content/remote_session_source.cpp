#include "revision/content/remote_session_source.h"

#include <mutex>
#include <utility>

#include "revision/content/call_settings.h"
#include "revision/repository/connection_settings.h"

namespace vesk::revision {
namespace {

class RepositorySessionSource final : public CachedSessionSource {
 public:
  RepositorySessionSource(RepositoryRef repository, std::string call_id)
      : repository_(std::move(repository)), call_id_(std::move(call_id)) {}

 protected:
  // The factory of the session: the repository's connection, then a session on it for this call.
  storage::Task<storage::TransportResult<storage::StorageSession>> start_session() override {
    auto connection = co_await get_remote_connection(*repository_);
    if (!connection) co_return std::unexpected(std::move(connection.error()));
    auto started = co_await (*connection)->start_session(call_id_, repository_->repository_id());
    if (started) {
      std::lock_guard lock(mutex_);
      connection_ = *connection;
    }
    co_return started;
  }

  // The connection keeps the sessions of every call in its own table; a reset empties it, so that the
  // next start makes new sessions instead of handing out the one that failed again.
  void session_dropped() override {
    RemoteConnectionRef connection;
    {
      std::lock_guard lock(mutex_);
      connection = std::exchange(connection_, nullptr);
    }
    if (connection) clear_connection_sessions(*connection);
  }

 private:
  RepositoryRef repository_;
  std::string call_id_;
  std::mutex mutex_;
  RemoteConnectionRef connection_;  // the one the cached session was started on
};

}  // namespace

storage::Task<storage::TransportResult<storage::StorageSession>> CachedSessionSource::get_or_populate_session() {
  if (auto session = cached()) co_return std::move(*session);
  auto creator = co_await creating_.lock();
  if (auto session = cached()) co_return std::move(*session);
  auto started = co_await start_session();
  if (started) {
    std::lock_guard lock(mutex_);
    session_ = *started;
  }
  co_return started;
}

void CachedSessionSource::reset_session() {
  bool dropped = false;
  {
    std::lock_guard lock(mutex_);
    dropped = session_.has_value();
    session_.reset();
  }
  if (dropped) session_dropped();
}

std::optional<storage::StorageSession> CachedSessionSource::cached() const {
  std::lock_guard lock(mutex_);
  return session_;
}

storage::RemoteSource make_remote_session_source(const RepositoryRef& repository) {
  auto settings = current_call_settings();
  std::string call_id = settings ? std::move(settings->call_id) : std::string();
  return std::make_shared<RepositorySessionSource>(repository, std::move(call_id));
}

}  // namespace vesk::revision

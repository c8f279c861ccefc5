// The storage session of one operation on one repository, started through the repository's
// connection the first time a store call needs the remote, and then shared by every clone of the
// handle. Clones may be used from several tasks at once: one of them starts the session while the
// others wait for its outcome.
#pragma once

#include <mutex>
#include <optional>

#include "base/runtime/async_mutex.h"
#include "revision/repository/remote_connect.h"

namespace vesk::revision {

// A session source that starts its session once and hands the same session to every later caller
// until it is reset; a derived source says how a session is started. Safe from any number of tasks.
class CachedSessionSource : public storage::RemoteSessionSource {
 public:
  storage::Task<storage::TransportResult<storage::StorageSession>> get_or_populate_session() override;
  // Drops the cached session; when one was cached, the derived source's `session_dropped` runs too.
  void reset_session() override;

 protected:
  virtual storage::Task<storage::TransportResult<storage::StorageSession>> start_session() = 0;
  // A cached session was dropped by a reset: what else keeps it alive should let go as well.
  virtual void session_dropped() {}

 private:
  std::optional<storage::StorageSession> cached() const;

  base::AsyncMutex creating_;
  mutable std::mutex mutex_;
  std::optional<storage::StorageSession> session_;
};

// A new source for the running call (its identifier, empty outside a call); no session is started
// until a store call asks for one.
storage::RemoteSource make_remote_session_source(const RepositoryRef& repository);

}  // namespace vesk::revision

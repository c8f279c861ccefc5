/*
 * Gives a handle's calls their remote sessions. A session source, when it has to start one, takes
 * the partition's connection from the handle's cache or opens it, then starts the session on that
 * connection. Connections are shared through the handle, while call ids belong to the source. A
 * failure of either step gets the same context frame.
 */
#include "api/storage/handle_remote.h"

#include <mutex>
#include <optional>
#include <utility>

#include "error_set/traced_text.h"
#include "revision/content/remote_session_source.h"

namespace vesk::api {
namespace {

class HandleSessionSource final : public revision::CachedSessionSource {
 public:
  HandleSessionSource(std::shared_ptr<HandleRemote> remote, base::Id16 partition, HandleCallIds call)
      : remote_(std::move(remote)), partition_(partition), call_(std::move(call)) {}

 protected:
  // Passes copies of the members, so the source keeps its remote and call ids after a start.
  storage::Task<storage::TransportResult<storage::StorageSession>> start_session() override {
    return start_handle_session(remote_, partition_, call_);
  }

 private:
  std::shared_ptr<HandleRemote> remote_;
  base::Id16 partition_;
  HandleCallIds call_;
};

error_set::Traced<storage::TransportError> session_failure(error_set::Traced<storage::TransportError> error) {
  // The text has to be built before the error is moved into `add_context`.
  const std::string context = "remote session: " + error_set::traced_to_string(error);
  return error_set::add_context(std::move(error), context);
}

}  // namespace

// `remote` and `cache` are references held across suspensions, so the caller must keep the
// handle's remote alive; `start_handle_session` does so by owning a shared pointer.
storage::Task<storage::TransportResult<revision::RemoteConnectionRef>> handle_connection(
    const HandleRemote& remote, HandleConnectionCache& cache, base::Id16 partition, uint32_t connection_setting) {
  // Held until return, so a second task for the same partition waits and then finds the entry.
  // Attempts for different partitions of one cache also wait for each other.
  auto held = co_await cache.lock.lock();
  // A hit ignores `connection_setting`: a connection opened with 1 is also what a later call with
  // 2 receives.
  if (auto found = cache.connections.find(partition); found != cache.connections.end()) co_return found->second;
  revision::ConnectionTarget target{remote.remote_url, remote.identity, connection_setting};
  auto opened = co_await revision::open_connection(std::move(target), partition);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  cache.connections[partition] = *opened;
  co_return std::move(*opened);
}

storage::Task<storage::TransportResult<storage::StorageSession>> start_handle_session(
    std::shared_ptr<HandleRemote> remote, base::Id16 partition, HandleCallIds call) {
  auto connecting = handle_connection(*remote, remote->store_connections, partition, call.connection_setting);
  auto connection = co_await std::move(connecting);
  if (!connection) co_return std::unexpected(session_failure(std::move(connection.error())));
  auto started = co_await (*connection)->start_session(std::move(call.call_id), partition);
  if (started) co_return started;
  co_return std::unexpected(session_failure(std::move(started.error())));
}

storage::RemoteSource make_handle_session_source(std::shared_ptr<HandleRemote> remote, base::Id16 partition,
                                                 HandleCallIds call) {
  return std::make_shared<HandleSessionSource>(std::move(remote), partition, std::move(call));
}

}  // namespace vesk::api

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
  HandleSessionSource(std::shared_ptr<HandleRemote> remote, base::Id16 partition, std::string call_id)
      : remote_(std::move(remote)), partition_(partition), call_id_(std::move(call_id)) {}

 protected:
  storage::Task<storage::TransportResult<storage::StorageSession>> start_session() override {
    return start_handle_session(remote_, partition_, call_id_);
  }

 private:
  std::shared_ptr<HandleRemote> remote_;
  base::Id16 partition_;
  std::string call_id_;
};

revision::RemoteConnectionRef cached_connection(const HandleRemote& remote, base::Id16 partition) {
  auto found = remote.connections.find(partition);
  return found == remote.connections.end() ? nullptr : found->second;
}

error_set::Traced<storage::TransportError> session_failure(error_set::Traced<storage::TransportError> error) {
  const std::string context = "remote session: " + error_set::traced_to_string(error);
  return error_set::add_context(std::move(error), context);
}

}  // namespace

storage::Task<storage::TransportResult<revision::RemoteConnectionRef>> handle_connection(HandleRemote& remote,
                                                                                        base::Id16 partition) {
  {
    auto reading = co_await remote.connections_lock.read();
    if (auto connection = cached_connection(remote, partition)) co_return connection;
  }
  auto writing = co_await remote.connections_lock.write();
  if (auto connection = cached_connection(remote, partition)) co_return connection;
  revision::ConnectionTarget target{remote.remote_url, remote.identity, 0};
  auto opened = co_await revision::open_connection(std::move(target), partition);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  remote.connections[partition] = *opened;
  co_return std::move(*opened);
}

storage::Task<storage::TransportResult<storage::StorageSession>> start_handle_session(
    std::shared_ptr<HandleRemote> remote, base::Id16 partition, std::string call_id) {
  auto connection = co_await handle_connection(*remote, partition);
  if (!connection) co_return std::unexpected(session_failure(std::move(connection.error())));
  auto started = co_await (*connection)->start_session(std::move(call_id), partition);
  if (started) co_return started;
  co_return std::unexpected(session_failure(std::move(started.error())));
}

storage::RemoteSource make_handle_session_source(std::shared_ptr<HandleRemote> remote, base::Id16 partition,
                                                 std::string call_id) {
  return std::make_shared<HandleSessionSource>(std::move(remote), partition, std::move(call_id));
}

}  // namespace vesk::api

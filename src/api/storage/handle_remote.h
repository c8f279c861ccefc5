// The remote side of a storage handle: the server's URL and the identity of the opening call, a
// cache of open connections keyed by 16-byte partition, and the lazily started storage sessions the
// handle's calls use. No connection is made until a call needs one. Safe from any number of tasks.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "base/runtime/async_mutex.h"
#include "base/types/typed_bytes.h"
#include "revision/repository/remote_connection.h"
#include "storage/storage_client.h"

namespace vesk::api {

struct HandleRemote {
  std::string remote_url;
  std::string identity;  // empty: the configured or stored one
  base::AsyncRwLock connections_lock;
  std::map<base::Id16, revision::RemoteConnectionRef> connections;
};

// The connection of `partition`: the cached one, else one opened for the handle's URL and identity
// and cached.
storage::Task<storage::TransportResult<revision::RemoteConnectionRef>> handle_connection(HandleRemote& remote,
                                                                                        base::Id16 partition);

// A storage session of `partition` for the call `call_id`, on the handle's connection; a failure gains
// a frame "remote session: " followed by its text.
storage::Task<storage::TransportResult<storage::StorageSession>> start_handle_session(
    std::shared_ptr<HandleRemote> remote, base::Id16 partition, std::string call_id);

// A session source of `partition` whose session is started on first use, once, by
// `start_handle_session`; every user of one source shares that session.
storage::RemoteSource make_handle_session_source(std::shared_ptr<HandleRemote> remote, base::Id16 partition,
                                                 std::string call_id);

}  // namespace vesk::api

// The remote side of a storage handle: the server's URL and the identity of the opening call, two
// independent caches of open connections keyed by 16-byte partition (one for store access, copies
// and revision trees, one for obliterating), and the lazily started storage sessions the handle's
// calls use. No connection is made until a call needs one. Safe from any number of tasks.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "base/runtime/async_mutex.h"
#include "base/types/typed_bytes.h"
#include "revision/repository/remote_connection.h"
#include "storage/storage_client.h"

namespace vesk::api {

// Connections by partition behind one lock, held across a connection attempt so that one cache
// opens one connection per partition.
struct HandleConnectionCache {
  base::AsyncMutex lock;
  std::map<base::Id16, revision::RemoteConnectionRef> connections;
};

struct HandleRemote {
  std::string remote_url;
  std::string identity;  // empty: the configured or stored one
  HandleConnectionCache store_connections;
  HandleConnectionCache obliterate_connections;
};

// The connection of `partition` in `cache`: the cached one, else one opened for the handle's URL and
// identity with the call's connection setting, and cached. A failed attempt caches nothing.
storage::Task<storage::TransportResult<revision::RemoteConnectionRef>> handle_connection(
    const HandleRemote& remote, HandleConnectionCache& cache, base::Id16 partition, uint32_t connection_setting);

// The identification a call gives the handle's sessions and connections.
struct HandleCallIds {
  std::string call_id;
  uint32_t connection_setting = 0;
};

// A storage session of `partition` for the call, on the handle's store-access connection; a failure
// gains a frame "remote session: " followed by its text.
storage::Task<storage::TransportResult<storage::StorageSession>> start_handle_session(
    std::shared_ptr<HandleRemote> remote, base::Id16 partition, HandleCallIds call);

// A session source of `partition` whose session is started on first use, once, by
// `start_handle_session`; every user of one source shares that session.
storage::RemoteSource make_handle_session_source(std::shared_ptr<HandleRemote> remote, base::Id16 partition,
                                                 HandleCallIds call);

}  // namespace vesk::api

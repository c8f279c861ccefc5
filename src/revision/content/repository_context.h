// The open repository as the content paths reach it: its content store, its id (the partition of
// every content-store call), the four switches fixed when it is opened, and its connection to the
// server, made on first need and then shared. Held by shared pointer by every task that works on the
// repository; all members are safe to use from several tasks at once.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/runtime/async_mutex.h"
#include "base/types/typed_bytes.h"
#include "storage/storage_client.h"
#include "storage/write/local_store_access.h"

namespace vesk::revision {

// The repository's connection to its server as the content paths use it.
class RemoteConnection {
 public:
  virtual ~RemoteConnection() = default;
  // Starts a storage session for the call `call_id` on the repository `repository_id`.
  virtual storage::Task<storage::TransportResult<storage::StorageSession>> start_session(
      std::string call_id, base::Id16 repository_id) = 0;
};

using RemoteConnectionRef = std::shared_ptr<RemoteConnection>;
// Opens the repository's connection; called at most once per repository context.
using RemoteConnector = std::function<storage::Task<storage::TransportResult<RemoteConnectionRef>>()>;

// The repository's switches, fixed when it is opened (on, on, off, off).
struct RepositorySwitches {
  bool local_writes = true;        // writes do not go to the remote
  bool keep_fetched_off = true;    // fragments fetched without a local look-up are not kept
  bool write_in_place = false;     // files read out of the store are written without a temporary
  bool alternate_file_write = false;
};

class RepositoryContext {
 public:
  // `connector` empty: the repository has no remote.
  RepositoryContext(storage::StoreHandle immutable_store, base::Id16 repository_id,
                    RepositorySwitches switches = {}, RemoteConnector connector = {});

  const storage::StoreHandle& immutable_store() const { return immutable_store_; }
  const base::Id16& repository_id() const { return repository_id_; }
  const RepositorySwitches& switches() const { return switches_; }

  // The shared connection, opened on the first call; concurrent callers wait for the same attempt,
  // and its failure is the answer of every later call. `NoRemote` without a remote.
  storage::Task<storage::TransportResult<RemoteConnectionRef>> get_remote_connection();

 private:
  std::optional<storage::TransportResult<RemoteConnectionRef>> settled_connection() const;

  storage::StoreHandle immutable_store_;
  base::Id16 repository_id_;
  RepositorySwitches switches_;
  RemoteConnector connector_;
  base::AsyncMutex connecting_;
  mutable std::mutex connection_mutex_;
  std::optional<storage::TransportResult<RemoteConnectionRef>> connection_;
};

using RepositoryRef = std::shared_ptr<RepositoryContext>;

}  // namespace vesk::revision

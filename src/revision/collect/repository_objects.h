// What listing and streaming stored objects needs of an open repository: its content store, its
// id (the partition of every store call), and the read options and remote session source that its
// reads carry. Shared by every task of a collection; implementations must be thread-safe.
#pragma once

#include <memory>

#include "base/types/typed_bytes.h"
#include "storage/read/store_options.h"
#include "storage/storage_client.h"
#include "storage/write/local_store_access.h"

namespace vesk::revision {

class RepositoryObjects {
 public:
  virtual ~RepositoryObjects() = default;
  virtual storage::StoreHandle immutable_store() const = 0;
  virtual base::Id16 repository_id() const = 0;
  // The options of a read made for the repository in the running call.
  virtual storage::StoreOptions store_options() const = 0;
  // A new session source for the running call; no session starts until a read needs the remote.
  virtual storage::RemoteSource remote_session_source() const = 0;
};

using RepositoryObjectsRef = std::shared_ptr<RepositoryObjects>;

}  // namespace vesk::revision

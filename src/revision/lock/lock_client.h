// The server's lock service as the lock operations see it: the resource that names one lockable
// path on one branch, the lock the service reports for it, and the four requests a connection's lock
// client answers. Records are plain values; a client is shared and may serve any number of requests
// at once from any task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/types/typed_bytes.h"
#include "storage/storage_client.h"

namespace vesk::revision {

// At most this many resources go into one request of the lock service.
inline constexpr size_t kLockBatchSize = 100;

// One lockable path: its repository path text (case as stored, "/" between components), the branch
// the lock is for, and the BLAKE3-256 hash of the path text.
struct LockResource {
  std::string path;
  base::Id16 branch;
  base::Address hash;
  friend bool operator==(const LockResource&, const LockResource&) = default;
};

struct LockResourceHash {
  size_t operator()(const LockResource& resource) const;
};

// One lock as the service reports it; `locked_at` in milliseconds since the Unix epoch, 0 when the
// service gave no time.
struct LockRecord {
  std::string path;
  base::Id16 branch;
  base::Address hash;
  std::string owner;
  uint64_t locked_at = 0;
  friend bool operator==(const LockRecord&, const LockRecord&) = default;
};

class LockClient {
 public:
  virtual ~LockClient() = default;
  // Takes the locks; with an `owner`, in that owner's name.
  virtual storage::Task<storage::TransportResult<std::vector<LockRecord>>> lock(std::vector<LockResource> resources,
                                                                               std::optional<std::string> owner) = 0;
  // The locks that match every filter given.
  virtual storage::Task<storage::TransportResult<std::vector<LockRecord>>> query(std::optional<base::Id16> branch,
                                                                                std::optional<std::string> owner,
                                                                                std::optional<std::string> path) = 0;
  // The locks held on the resources.
  virtual storage::Task<storage::TransportResult<std::vector<LockRecord>>> status(
      std::vector<LockResource> resources) = 0;
  // Releases the locks; the resources the service says it released.
  virtual storage::Task<storage::TransportResult<std::vector<LockResource>>> unlock(
      std::vector<LockResource> resources) = 0;
};

using LockClientRef = std::shared_ptr<LockClient>;

// The resource of `path` on `branch`.
LockResource new_lock_resource(std::string path, base::Id16 branch);

// `resources` cut into runs of at most `kLockBatchSize`, in order; none for an empty list.
std::vector<std::vector<LockResource>> split_lock_batches(std::vector<LockResource> resources);

}  // namespace vesk::revision

// The server's side of repository and branch metadata: it keeps, per repository and per branch, the
// address of the current metadata blob and changes it only by compare-and-swap. A connection that
// can reach these calls implements this interface beside `RemoteConnection`; shared by reference and
// safe from any number of tasks at once.
#pragma once

#include "base/types/typed_bytes.h"
#include "revision/repository/remote_connection.h"

namespace vesk::revision {

// The outcome of a compare-and-swap: `applied` when the server now holds the new address; a refused
// swap is not a failure of the call.
struct MetadataSwap {
  bool applied = false;
  base::Address current;
};

class MetadataService {
 public:
  virtual ~MetadataService() = default;

  virtual storage::Task<storage::TransportResult<base::Address>> repository_metadata_get(base::Id16 repository) = 0;
  virtual storage::Task<storage::TransportResult<MetadataSwap>> repository_metadata_set(base::Id16 repository,
                                                                                       base::Address expected,
                                                                                       base::Address updated) = 0;
  virtual storage::Task<storage::TransportResult<base::Address>> branch_metadata_get(base::Id16 repository,
                                                                                   base::Id16 branch) = 0;
  virtual storage::Task<storage::TransportResult<MetadataSwap>> branch_metadata_set(base::Id16 repository,
                                                                                   base::Id16 branch,
                                                                                   base::Address expected,
                                                                                   base::Address updated) = 0;
};

// The metadata service of `connection`, or `NotSupported` "metadata service" when the connection
// offers none. The service lives as long as the connection.
storage::TransportResult<MetadataService*> metadata_service_of(RemoteConnection& connection);

}  // namespace vesk::revision

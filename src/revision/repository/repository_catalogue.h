// The server's catalogue of repositories as a repository's connection reaches it: a repository
// looked up by its name. A connection that can reach the catalogue implements this interface beside
// `RemoteConnection`; shared by reference and safe from any number of tasks at once.
#pragma once

#include <string>

#include "base/types/typed_bytes.h"
#include "revision/repository/remote_connection.h"

namespace vesk::revision {

class RepositoryCatalogue {
 public:
  virtual ~RepositoryCatalogue() = default;

  // The id of the repository named `name` (an empty name is still a name); the server's refusal,
  // or `Internal` "not connected" when the catalogue cannot be reached.
  virtual storage::Task<storage::TransportResult<base::Id16>> repository_id_by_name(std::string name) = 0;
};

// The catalogue of `connection`, or `NotSupported` "repository catalogue" when the connection
// offers none. The catalogue lives as long as the connection.
storage::TransportResult<RepositoryCatalogue*> repository_catalogue_of(RemoteConnection& connection);

}  // namespace vesk::revision

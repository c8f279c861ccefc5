/*
 * Finds the catalogue interface on a connection with a run-time cast, so the result borrows the
 * connection's own object; nothing is allocated.
 */
#include "revision/repository/repository_catalogue.h"

#include "error_set/convert.h"

namespace vesk::revision {

storage::TransportResult<RepositoryCatalogue*> repository_catalogue_of(RemoteConnection& connection) {
  if (auto* catalogue = dynamic_cast<RepositoryCatalogue*>(&connection)) return catalogue;
  return std::unexpected(
      error_set::new_traced<error_set::TransportError>(error_set::NotSupported{"repository catalogue"}));
}

}  // namespace vesk::revision

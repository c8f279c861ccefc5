/*
 * Finds a connection's metadata calls by a run-time cast, so a connection type offers them simply
 * by also deriving from `MetadataService`.
 */
#include "revision/metadata/metadata_service.h"

#include "error_set/convert.h"

namespace vesk::revision {

storage::TransportResult<MetadataService*> metadata_service_of(RemoteConnection& connection) {
  if (auto* service = dynamic_cast<MetadataService*>(&connection)) return service;
  return std::unexpected(
      error_set::new_traced<error_set::TransportError>(error_set::NotSupported{"metadata service"}));
}

}  // namespace vesk::revision

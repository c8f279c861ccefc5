/*
 * Forwards a failed task join to the shared storage error builder.
 */
#include "storage/defragment/defragment_source.h"

namespace vesk::storage {

TracedStorageError join_failure(const base::JoinError& error, const char* context) {
  return storage_join_failure(error, context);
}

}  // namespace vesk::storage

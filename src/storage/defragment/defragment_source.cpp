#include "storage/defragment/defragment_source.h"

namespace vesk::storage {

TracedStorageError join_failure(const char* context) {
  return storage_internal_with_context("task ended without a result", context);
}

}  // namespace vesk::storage

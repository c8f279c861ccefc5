#include "storage/fragment/storage_error.h"

#include <utility>

namespace vesk::storage {

TracedStorageError storage_internal_with_context(std::string source_text, std::string_view context,
                                                 std::source_location loc) {
  return error_set::trace_error_with_message<StorageError>(error_set::StringError(std::move(source_text)), context,
                                                           loc);
}

}  // namespace vesk::storage

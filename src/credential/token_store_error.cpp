/*
 * Turns input/output failures into shared error objects, preferring a helper's own message and
 * falling back to the error code.
 */
#include "credential/token_store_error.h"

namespace vesk::credential {

error_set::SharedError io_error_source(const base::IoError& error) {
  if (!error.message.empty()) return error_set::new_string_error(error.message);
  return io_error_source(error.code);
}

error_set::SharedError io_error_source(std::error_code code) {
  return error_set::make_shared_error<error_set::IoError>(code);
}

}  // namespace vesk::credential

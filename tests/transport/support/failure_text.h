// The text of a failed transport result, or "<success>": what the transport tests print beside a
// failed expectation.
#pragma once

#include <string>

#include "error_set/traced_text.h"
#include "storage/storage_client.h"

namespace vesk::transport::testing {

template <class T>
std::string failure_text(const storage::TransportResult<T>& result) {
  return result ? "<success>" : error_set::traced_to_string(result.error());
}

}  // namespace vesk::transport::testing

#include "api/frame/not_yet_available.h"

#include <fmt/core.h>

#include "error_set/convert.h"
#include "error_set/sets.h"

namespace vesk::api {

asio::awaitable<CallOutcome> operation_not_yet_available(OperationCall& call) {
  const auto missing = error_set::internal_from_owned_text<error_set::CallError>(
      fmt::format("{} is not yet available", call.info.export_name));
  co_return CallOutcome::from_error(missing);
}

}  // namespace vesk::api

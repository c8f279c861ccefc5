#include "api/frame/not_yet_available.h"

#include <source_location>

#include <fmt/core.h>

namespace vesk::api {

asio::awaitable<CallOutcome> operation_not_yet_available(OperationCall& call) {
  const auto where = std::source_location::current();
  co_return CallOutcome::failure(-1, fmt::format("{} is not yet available", call.info.export_name),
                                 {TraceLine{where.file_name(), where.line(), where.column(), std::nullopt}});
}

}  // namespace vesk::api

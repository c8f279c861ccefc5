/*
 * Runs stat as a blocking step on a lambda that owns its copy of the path, so the read does not
 * depend on the caller's string.
 */
#include "revision/stage/path_metadata.h"

#include <utility>

#include "base/runtime/task_context.h"
#include "revision/util/blocking_steps.h"

namespace vesk::revision {

asio::awaitable<std::optional<struct stat>> query_path_metadata(std::filesystem::path path) {
  auto query = [path]() -> std::optional<struct stat> {
    struct stat metadata {};
    if (::stat(path.c_str(), &metadata) != 0) return std::nullopt;
    return metadata;
  };
  auto queried = co_await run_blocking_in_context(base::try_current_task_context(), std::move(query));
  // The outer result tells whether the step ran, the inner one whether stat succeeded.
  if (!queried) co_return std::nullopt;
  co_return *queried;
}

}  // namespace vesk::revision

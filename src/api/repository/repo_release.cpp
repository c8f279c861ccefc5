// Dropping the process's cached stores of one repository, so that the next call that opens it opens
// its stores afresh. The repository path is taken as the caller spelled it: a path spelled otherwise
// than the one the repository was opened with finds nothing, which is no failure. Calls that hold the
// stores keep them until they end.
#include <filesystem>
#include <string>

#include "api/repository/repository_bodies.h"
#include "revision/repository/path_mutex_table.h"
#include "revision/repository/store_caches.h"

namespace vesk::api {
namespace {

// Overwriting an entry with an empty handle is how the caches forget it: a lookup then finds
// nothing, and the strong table releases the stores it held. Only entries that are there are
// touched, so releasing paths that were never opened leaves the caches as they are.
void forget_cached_stores(const std::string& key) {
  if (revision::cached_immutable_store(key) != nullptr) revision::cache_immutable_store(key, nullptr);
  if (revision::cached_mutable_store(key) != nullptr) revision::cache_mutable_store(key, nullptr);
  if (revision::cached_repository_stores(key)) revision::cache_repository_stores(key, nullptr, nullptr);
}

}  // namespace

asio::awaitable<CallOutcome> repository_release(OperationCall& call, const VeskRepositoryReleaseArgs&) {
  const std::filesystem::path root(call.context.args().repository_path());
  for (const char* directory : {".zub", ".vesk"}) forget_cached_stores(revision::path_component_key(root / directory));
  co_return CallOutcome::success();
}

}  // namespace vesk::api

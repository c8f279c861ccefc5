/*
 * Treats a missing provider and one with an empty root as the same error, so a caller that gets a
 * provider can use its root without further checks.
 */
#include "revision/sync/filesystem_root.h"

#include "error_set/convert.h"

namespace vesk::revision {

RealizeResult<std::shared_ptr<const FilesystemProvider>> filesystem_root(const RepositoryContext& repository) {
  std::shared_ptr<const FilesystemProvider> provider = repository.filesystem();
  if (provider == nullptr || provider->root().empty()) {
    return std::unexpected(
        error_set::internal_from_text<error_set::RealizeError>("Failed during internal filesystem operation"));
  }
  return provider;
}

}  // namespace vesk::revision

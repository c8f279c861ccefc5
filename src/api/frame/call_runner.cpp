/*
 * Prepares the repository path of a call and looks for the repository directory under it, handing
 * a failure back as an outcome ready to be relayed.
 */
#include "api/frame/call_runner.h"

#include <string>
#include <system_error>

#include "error_set/sets.h"
#include "error_set/trace.h"
#include "revision/path/resolve.h"
#include "revision/repository/repository_context.h"

namespace vesk::api {

std::filesystem::path normalize_repository_path(OwnedCommonArgs& common) {
  auto normalized = revision::normalize_repository_path(common.repository_path());
  if (!normalized) return std::filesystem::path(std::string(common.repository_path()));
  // Has to precede the move below, which takes the path out of normalized.
  common.set_repository_path(normalized->native());
  return std::move(*normalized);
}

const char* repository_directory_name(const std::filesystem::path& root) {
  return revision::uses_default_repository_dir(root) ? ".vesk" : ".zub";
}

std::expected<const char*, CallOutcome> find_repository_directory(const std::filesystem::path& root) {
  // With an error code is_directory does not throw; a path that cannot be examined counts as
  // missing.
  std::error_code error;
  // The name alone proves nothing, as ".vesk" is also the answer when neither directory exists.
  const char* name = repository_directory_name(root);
  // A plain file of that name is no repository.
  if (std::filesystem::is_directory(root / name, error)) return name;
  const auto missing = error_set::new_traced<error_set::CallError>(error_set::RepositoryNotFound{root.native()});
  return std::unexpected(CallOutcome::from_error(missing));
}

}  // namespace vesk::api

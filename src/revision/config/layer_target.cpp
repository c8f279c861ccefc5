#include "revision/config/layer_target.h"

#include <fmt/format.h>

#include "revision/path/node_name.h"
#include "revision/path/repo_path.h"
#include "revision/path/repository_directory.h"

namespace vesk::revision {

bool is_valid_layer_target(std::string_view target) {
  if (target.empty()) return true;
  for (std::string_view rest = target;;) {
    const size_t slash = rest.find('/');
    if (!is_valid_node_name(rest.substr(0, slash))) return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return !lies_in_repository_directory(repo_path_from_str(target));
}

Result<void, error_set::LayerError> check_layer_target(std::string_view target) {
  if (is_valid_layer_target(target)) return {};
  return std::unexpected(error_set::make_traced(error_set::LayerError(error_set::InvalidArguments{fmt::format(
      "Invalid layer target '{}': a layer is mounted at the working-tree root or a directory below it, outside "
      "the repository directory",
      target)})));
}

}  // namespace vesk::revision

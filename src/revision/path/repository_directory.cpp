/*
 * Walks the lower-cased path one component at a time and matches whole components only:
 * "src/.VESK/x" is inside, "src/.vesk2/x" is not.
 */
#include "revision/path/repository_directory.h"

#include <string_view>

namespace vesk::revision {

bool lies_in_repository_directory(const RepoPath& path) {
  std::string_view rest = path.lower();
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    if (component == ".vesk" || component == ".zub") return true;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return false;
}

}  // namespace vesk::revision

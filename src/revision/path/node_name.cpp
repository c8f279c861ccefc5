#include "revision/path/node_name.h"

#include <string>

#include "base/utf8.h"

namespace vesk::revision {

bool is_valid_node_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

PathResult<void> check_node_name(std::string_view name) {
  if (is_valid_node_name(name)) return {};
  return std::unexpected(invalid_path_error(base::utf8_lossy(name)));
}

}  // namespace vesk::revision

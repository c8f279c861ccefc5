#include "api/frame/path_arguments.h"

#include "revision/path/resolve.h"

namespace vesk::api {

revision::PathResult<std::vector<revision::RepoPath>> convert_string_array_to_records(
    std::string_view root, const VeskStringViewArray& paths) {
  std::vector<revision::RepoPath> converted;
  if (paths.data == nullptr) return converted;
  converted.reserve(paths.len);
  for (size_t i = 0; i < paths.len; ++i) {
    const VeskStringView& entry = paths.data[i];
    const std::string_view text = entry.len == 0 ? std::string_view() : std::string_view(entry.ptr, entry.len);
    auto path = revision::repo_path_from_fs_path(root, text);
    if (!path) return std::unexpected(std::move(path.error()));
    converted.push_back(std::move(*path));
  }
  return converted;
}

}  // namespace vesk::api

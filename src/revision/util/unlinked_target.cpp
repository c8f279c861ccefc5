/*
 * Walks a path down from the root one component at a time, asking the file system about each
 * prefix, and stops at the first obstacle, error or missing entry. The public functions differ in
 * whether the last component is checked too and whether the joined path is returned.
 */
#include "revision/util/unlinked_target.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace vesk::revision {
namespace {

IoError obstacle(std::string message) {
  return IoError{std::make_error_code(std::errc::not_a_directory), std::move(message)};
}

// Checks the components of `path` below `root`, the last one only `with_last`.
IoResult<void> refuse_linked_components(const std::filesystem::path& root, std::string_view path, bool with_last) {
  std::string at = root.native();
  if (at.empty() || at.back() != '/') at.push_back('/');
  const size_t base = at.size();
  size_t end = path.find('/');
  for (;;) {
    const bool last = end == std::string_view::npos;
    if (last && (!with_last || path.empty())) return {};
    // Cut back to the root and its slash, then given the next longer prefix: for "a/b/c" without
    // the last, root/a and then root/a/b are checked.
    at.resize(base);
    at.append(path.substr(0, last ? path.size() : end));
    struct stat metadata {};
    // lstat describes a link itself; stat would report the directory it leads to, and the link
    // would pass.
    if (::lstat(at.c_str(), &metadata) != 0) {
      // Nothing can exist below a missing entry, so the rest needs no check.
      if (errno == ENOENT) return {};
      return std::unexpected(IoError::last_os_error());
    }
    if (S_ISLNK(metadata.st_mode)) {
      return std::unexpected(obstacle(fmt::format("{} is a symbolic link; nothing is written through it", at)));
    }
    if (!S_ISDIR(metadata.st_mode)) return std::unexpected(obstacle(fmt::format("{} is not a directory", at)));
    if (last) return {};
    end = path.find('/', end + 1);
  }
}

}  // namespace

IoResult<void> refuse_linked_parents(const std::filesystem::path& root, const RepoPath& path) {
  return refuse_linked_components(root, path.text(), false);
}

IoResult<void> refuse_linked_directory(const std::filesystem::path& root, const RepoPath& path) {
  return refuse_linked_components(root, path.text(), true);
}

IoResult<std::filesystem::path> unlinked_target(const std::filesystem::path& root, const RepoPath& path) {
  if (auto checked = refuse_linked_parents(root, path); !checked) return std::unexpected(std::move(checked.error()));
  return join_to_fs_path(path, root);
}

}  // namespace vesk::revision

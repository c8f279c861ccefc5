// A store file named from a directory the store keeps open: each open then walks only the last names
// of the path (a group's two-digit directory and the file) instead of the whole of it, which a
// store opening pays for a few files of each of its 256 groups. Without that directory the file is
// named by its full path, which messages always show. Both names are plain text: a path object,
// which splits its text into parts when built, is made only where a failure needs one.
#pragma once

#include <fcntl.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace vesk::storage {

struct FileAt {
  int directory = AT_FDCWD;
  std::string name;  // below `directory`, or the full path with AT_FDCWD
  std::string path;  // the full path

  // The file at `path`, named by it.
  static FileAt of(const std::filesystem::path& path) { return FileAt{AT_FDCWD, path.native(), path.native()}; }

  // The last name of `dir`, the directory below its parent: what follows the last "/" of its path.
  static std::string_view last_name(const std::filesystem::path& dir) {
    const std::string_view text = dir.native();
    const size_t slash = text.rfind('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
  }

  // `name` inside the group directory `group_dir`, below the open directory `index_dir` (the group
  // directory's parent) when it is one (not negative).
  static FileAt in_group(int index_dir, const std::filesystem::path& group_dir, std::string_view name) {
    std::string full = group_dir.native();
    if (!full.empty() && full.back() != '/') full.push_back('/');
    full.append(name);
    if (index_dir < 0) return FileAt{AT_FDCWD, full, full};
    std::string below(last_name(group_dir));
    below.push_back('/');
    below.append(name);
    return FileAt{index_dir, std::move(below), std::move(full)};
  }

  int open(int flags) const { return ::openat(directory, name.c_str(), flags); }
};

}  // namespace vesk::storage

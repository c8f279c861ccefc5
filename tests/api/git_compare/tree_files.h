// The files of a working tree as the comparison sees them: every regular file below the root with
// its bytes and executable bit, the repository directories (".vesk", ".git") left out, and the
// file-system steps the comparison applies alike to both trees. Paths are relative, "/"-separated.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace vesk::git_compare {

struct FileEntry {
  std::string bytes;
  bool executable = false;
  bool operator==(const FileEntry&) const = default;
};

using FileMap = std::map<std::string, FileEntry>;

// The directory holding `path`, "" for a path at the top.
std::string directory_of(const std::string& path);

inline const std::string& path_of(const std::string& path) { return path; }
inline const std::string& path_of(const FileMap::value_type& file) { return file.first; }

// Whether `paths` (a sorted set of paths, or a FileMap) holds a path inside the directory `directory`.
template <class SortedPaths>
bool holds_path_below(const SortedPaths& paths, const std::string& directory) {
  const std::string prefix = directory + "/";
  auto below = paths.lower_bound(prefix);
  return below != paths.end() && path_of(*below).rfind(prefix, 0) == 0;
}

struct TreeListing {
  FileMap files;
  std::set<std::string> directories;  // every directory below the root, empty or not
};

// Lists `root`, leaving out the repository directories at its top.
TreeListing list_tree(const std::filesystem::path& root);

// The differences of two file maps, one line per path, "" when they are equal.
std::string describe_file_differences(const FileMap& ours, const FileMap& theirs, const std::string& our_name,
                                      const std::string& their_name);

// Bytes as a short printable text: escapes for what is not printable, cut after `limit` bytes.
std::string printable(const std::string& bytes, size_t limit = 80);

// What exists at `path`: nothing, a regular file or a directory.
enum class EntryKind { Missing, File, Directory };
EntryKind entry_kind(const std::filesystem::path& path);

// Writes `bytes` to `path` (creating it or truncating it) and sets its executable bit.
void write_file(const std::filesystem::path& path, const std::string& bytes, bool executable);
// Rewrites the file in place, then gives it back the access and modification times it had.
void rewrite_keeping_times(const std::filesystem::path& path, const std::string& bytes);
// Waits until the file system's clock is past the second of the file's change time. git compares
// change times in whole seconds, so a same-size rewrite with its old times put back in the second of
// git's last record of the file looks unchanged to git; a rewrite after this wait does not.
void wait_past_change_time(const std::filesystem::path& path);
void set_executable(const std::filesystem::path& path, bool executable);
bool is_executable(const std::filesystem::path& path);

}  // namespace vesk::git_compare

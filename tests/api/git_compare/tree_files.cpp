/*
 * Reads working trees into maps of path to bytes and executable bit, puts the differences of two
 * maps into words, and carries out single changes on disk. list_tree builds such a map, and
 * describe_file_differences compares two of them whole but prints their bytes shortened. Nothing
 * is remembered between calls, so each query sees the disk as it is at that moment. The queries
 * for kind and executable bit answer a failed lookup with Missing or false, while the functions
 * that rewrite a file or wait on its times throw when they cannot look it up or finish.
 */
#include "api/git_compare/tree_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace vesk::git_compare {
namespace {

// Only the first part counts, and it is compared whole: ".git/config" is left out, while
// ".gitignore" and "sub/.git/config" stay. The path must not be empty, which holds in list_tree
// because the iterator does not yield the root itself.
bool is_repository_directory(const std::filesystem::path& relative) {
  const std::string first = relative.begin()->string();
  return first == ".vesk" || first == ".git";
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string describe_entry(const std::optional<FileEntry>& entry) {
  if (!entry) return "absent";
  return std::string(entry->executable ? "executable " : "") + "\"" + printable(entry->bytes) + "\"";
}

}  // namespace

TreeListing list_tree(const std::filesystem::path& root) {
  TreeListing listing;
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    const std::filesystem::path relative = std::filesystem::relative(it->path(), root);
    if (is_repository_directory(relative)) {
      // The entries below would be skipped anyway, as they share the first part; this spares the
      // walk through them.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory()) {
      listing.directories.insert(relative.generic_string());
    } else if (it->is_regular_file()) {
      listing.files[relative.generic_string()] = FileEntry{read_bytes(it->path()), is_executable(it->path())};
    }
  }
  return listing;
}

std::string describe_file_differences(const FileMap& ours, const FileMap& theirs, const std::string& our_name,
                                      const std::string& their_name) {
  // The union of both key sets gives a path held by both sides one line, and the lines come out
  // sorted.
  std::set<std::string> paths;
  for (const auto& [path, entry] : ours) paths.insert(path);
  for (const auto& [path, entry] : theirs) paths.insert(path);
  std::string out;
  for (const auto& path : paths) {
    auto mine = ours.find(path);
    auto other = theirs.find(path);
    std::optional<FileEntry> a = mine == ours.end() ? std::nullopt : std::optional(mine->second);
    std::optional<FileEntry> b = other == theirs.end() ? std::nullopt : std::optional(other->second);
    // This compares all bytes and the executable bit, while the text shows only the first 80
    // bytes. Two files of one size that differ further on are listed with the same text on both
    // sides.
    if (a == b) continue;
    out += "  " + path + ": " + our_name + " " + describe_entry(a) + ", " + their_name + " " + describe_entry(b) + "\n";
  }
  return out;
}

// The limit counts bytes read, not characters written: 80 zero bytes become 320 characters. The
// tail gives the full size, so 100 bytes end in "...(100 bytes)".
std::string printable(const std::string& bytes, size_t limit) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    // A plain char may be negative from 0x80 up and would spoil the digit index. As unsigned, 0xe9
    // gives digits 14 and 9, written "\xe9".
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (bytes.size() > limit) out += "...(" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

// lstat does not follow a link, so a link counts as File, even one to a directory or to nothing. A
// path below a file fails the lookup and counts as Missing.
EntryKind entry_kind(const std::filesystem::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return EntryKind::Missing;
  if (S_ISDIR(info.st_mode)) return EntryKind::Directory;
  return EntryKind::File;
}

void write_file(const std::filesystem::path& path, const std::string& bytes, bool executable) {
  std::filesystem::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
  // Truncating keeps the old mode, so the bit must be cleared as well as set; otherwise an
  // executable file would stay executable.
  set_executable(path, executable);
}

void rewrite_keeping_times(const std::filesystem::path& path, const std::string& bytes) {
  struct stat before;
  if (::stat(path.c_str(), &before) != 0) throw std::runtime_error("cannot stat " + path.string());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  // The stream is closed by now, as bytes flushed later would move the modification time again.
  // utimensat takes the access time first, then the modification time. The change time cannot be
  // set and moves on with the rewrite.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("cannot set times of " + path.string());
}

void wait_past_change_time(const std::filesystem::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path.string());
  // The file system stamps times from a coarse clock that runs up to a scheduler tick behind the
  // system clock: just past the second by the system clock, a change can still be stamped inside it.
  const auto next_second = std::chrono::system_clock::from_time_t(info.st_ctim.tv_sec + 1);
  while (std::chrono::system_clock::now() < next_second + std::chrono::milliseconds(50)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void set_executable(const std::filesystem::path& path, bool executable) {
  using std::filesystem::perms;
  // Only these three bits are added or removed; read and write permissions stay as they were.
  const perms bits = perms::owner_exec | perms::group_exec | perms::others_exec;
  std::filesystem::permissions(path, bits, executable ? std::filesystem::perm_options::add : std::filesystem::perm_options::remove);
}

// Only the owner's bit counts. A missing file gives false.
bool is_executable(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) != 0;
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace vesk::git_compare

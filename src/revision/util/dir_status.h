// The status of working-tree entries as the state scan and staging read them: one path classified
// as file, directory or missing, and a directory listed as per-entry records (name, name hash,
// metadata through links), streamed from the runtime's blocking pool or, for a classified path,
// listed whole by the classifying call itself. Listing jobs are never awaited; records travel by
// value to the one task that receives them.
//
// A walk that classifies a directory may keep it open, so that each of its subdirectories is opened
// relative to it: by one name instead of a path walked from the root, without following a link that
// replaced the subdirectory since the listing unless it leads to a directory (as links are followed
// everywhere), and with the directory's attributes read from the very descriptor that is listed.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/runtime/channel.h"
#include "revision/util/io_error.h"

namespace vesk::revision {

struct FileStatus {
  struct stat metadata;  // of the link's target for a symbolic link
  std::string name;      // invalid UTF-8 replaced by U+FFFD
  uint64_t name_hash = 0;
};

using FileStatusStream = base::Receiver<FileStatus>;

class DirectoryHolds;

// A directory of a walk held open for its subdirectories; the descriptor is closed, and its place
// in the walk's `DirectoryHolds` given back, when the last holder lets go.
class OpenDirectory {
 public:
  OpenDirectory(int fd, std::shared_ptr<DirectoryHolds> holds);
  ~OpenDirectory();
  OpenDirectory(const OpenDirectory&) = delete;
  OpenDirectory& operator=(const OpenDirectory&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
  std::shared_ptr<DirectoryHolds> holds_;
};

using HeldDirectory = std::shared_ptr<const OpenDirectory>;

// The most directories one walk holds open at once. Directories are walked in parallel and a held
// one stays open until every subdirectory has opened itself, so without a bound a wide tree could
// use up the process's descriptors; a directory listed when none is left is closed at once and its
// subdirectories are opened by their full paths.
class DirectoryHolds {
 public:
  explicit DirectoryHolds(int count) : left_(count) {}
  bool try_take();
  void give_back() { left_.fetch_add(1, std::memory_order_relaxed); }

 private:
  std::atomic<int> left_;
};

struct DirectoryStatus {
  struct stat metadata;  // of the directory itself, through a symbolic link
  std::vector<FileStatus> entries;  // in the order the directory lists them
  // The directory held open for its subdirectories; null when it has none, or the walk holds as
  // many directories as it may.
  HeldDirectory held;
};
struct MissingStatus {};
// The path is there but cannot be opened or listed (permission denied, out of descriptors, an
// input/output error): a walk must not take its entries for deleted.
struct FailedStatus {
  IoError error;
};

// Directory, regular file, missing (not there, a dangling link, or of another kind), or failed.
using PathStatus = std::variant<DirectoryStatus, FileStatus, MissingStatus, FailedStatus>;

// Where a walk finds a path: when the directory it lies in is held open, that directory and the
// path's last name in it, by which it is then opened; else its full path.
struct WalkLocation {
  std::filesystem::path full;
  HeldDirectory parent;
  std::string name;
};

// Starts listing `dir` on the blocking pool (carrying the caller's context) and returns the stream
// of its entries, which ends after the last one, or at once when `dir` cannot be opened.
FileStatusStream spawn_fs_blocking(std::filesystem::path dir);

// Blocking: a directory is listed whole before the call returns, so that a caller already on the
// blocking pool classifies and lists it in one job, and its entries reach the caller in one vector
// rather than one channel message each.
PathStatus stat_path(std::filesystem::path path);

// The same at `location`; a directory with subdirectories is held open when `holds` (may be null)
// has room.
PathStatus stat_location(const WalkLocation& location, const std::shared_ptr<DirectoryHolds>& holds);

}  // namespace vesk::revision

// The status of working-tree entries as the state scan and staging read them: one path classified
// as file, directory or missing, and a directory listed as per-entry records (name, name hash,
// metadata through links), streamed from the runtime's blocking pool or, for a classified path,
// listed whole by the classifying call itself. Listing jobs are never awaited; records travel by
// value to the one task that receives them.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "base/runtime/channel.h"

namespace vesk::revision {

struct FileStatus {
  struct stat metadata;  // of the link's target for a symbolic link
  std::string name;      // invalid UTF-8 replaced by U+FFFD
  uint64_t name_hash = 0;
};

using FileStatusStream = base::Receiver<FileStatus>;

struct DirectoryStatus {
  struct stat metadata;  // of the directory itself, through a symbolic link
  std::vector<FileStatus> entries;  // in the order the directory lists them
};
struct MissingStatus {};

// Directory, regular file, or missing (cannot be queried, or of another kind).
using PathStatus = std::variant<DirectoryStatus, FileStatus, MissingStatus>;

// Starts listing `dir` on the blocking pool (carrying the caller's context) and returns the stream
// of its entries, which ends after the last one, or at once when `dir` cannot be opened.
FileStatusStream spawn_fs_blocking(std::filesystem::path dir);

// Blocking: a directory is listed whole before the call returns, so that a caller already on the
// blocking pool classifies and lists it in one job, and its entries reach the caller in one vector
// rather than one channel message each.
PathStatus stat_path(std::filesystem::path path);

}  // namespace vesk::revision

// Working-tree file operations that settle one awkward case of the file system each: removal of
// write-protected entries, renames onto existing targets or across devices, unique temporary files,
// byte-exact name lookup, the execute bit and the information of one path. None of them follows a
// symbolic link in the entry removed or renamed; the directories above it are taken as the path
// names them, so a path below a working-tree root that a link could stand in is checked first
// (`unlinked_target`). The `_blocking` forms and the unmarked blocking ones block their thread; the
// asynchronous forms run their file-system calls on the runtime's blocking pool.
#pragma once

#include <sys/stat.h>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "revision/path/repo_path.h"
#include "revision/util/file_stamp.h"
#include "revision/util/io_error.h"

namespace vesk::revision {

struct LocalFileInfo {
  uint64_t size = 0;
  uint64_t mtime_ms = 0;
  bool exists = false;
  bool is_file = false;
  bool is_dir = false;
  bool executable = false;
  FileStamp stamp;  // what a modification-time record compares
};

// Removes a file, a symbolic link (never its target) or an empty directory. A missing path counts
// as removed; after a refusal the owner's write bit is added and removal is tried once more.
IoResult<void> remove_path_forced_blocking(const std::filesystem::path& path);
asio::awaitable<IoResult<void>> remove_path_forced(std::filesystem::path path);
// The same, but a directory is removed with everything below it; links inside are removed as links.
IoResult<void> remove_entry_forced_blocking(const std::filesystem::path& path);
asio::awaitable<IoResult<void>> remove_entry_forced(std::filesystem::path path);

// Renames `source` to `target`; an existing target file is replaced, a file is copied across
// devices (a symbolic link as a link), and a directory is merged entry by entry into an existing
// directory. Links are never followed.
IoResult<void> rename_path_robust(const std::filesystem::path& source,
                                  const std::filesystem::path& target);

// A path in the temporary directory (TMPDIR, else /tmp) named label, "-", 16 unpredictable
// alphanumeric characters and ".~vesktemp". Only the path is made.
std::filesystem::path temp_file_path(std::string_view label);

struct TempFile {
  std::filesystem::path path;
  int fd = -1;  // owned by the caller, open for reading and writing
};

// Creates a new temporary file named as `temp_file_path` makes names, exclusively (never opening an
// existing file or following a link), readable and writable by the owner only.
IoResult<TempFile> create_temp_file(std::string_view label);

// True when `dir` holds an entry whose name equals `name` byte for byte; false on any failure.
bool dir_contains_name(const std::filesystem::path& dir, std::string_view name);

// Sets or clears the three execute bits of the mode in `metadata`; a failure is logged only.
void set_executable_mode_blocking(const std::filesystem::path& path, const struct stat& metadata,
                                  bool executable);
asio::awaitable<void> set_executable_mode(std::filesystem::path path, struct stat metadata,
                                          bool executable);
// The same on the open file `fd`, which the log line calls `shown`.
void set_descriptor_executable_mode(int fd, const std::filesystem::path& shown, const struct stat& metadata,
                                    bool executable);

// The information of one path, following links; a missing path gives `exists` false.
IoResult<LocalFileInfo> local_file_info_at(const std::filesystem::path& path);
// The same for a repository path below the working-tree `root`, or for a path given as text.
asio::awaitable<IoResult<LocalFileInfo>> local_file_info(std::filesystem::path root, RepoPath path);
asio::awaitable<IoResult<LocalFileInfo>> local_file_info(std::string path_text);

}  // namespace vesk::revision

// The working-tree operations of realization: status, directory and empty-file creation, the
// execute bit, removal, renaming and writing stored content, each on a repository path below the
// provider's root, reached without passing through a symbolic link (a path below one is an
// obstacle). Every system call runs on the runtime's blocking pool; an I/O failure is an `Internal`
// error whose text is the I/O error's. The provider is immutable, so any number of these may run at
// once.
#pragma once

#include <cstdint>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/change/realize_checks.h"
#include "revision/path/repo_path.h"
#include "revision/repository/filesystem_provider.h"
#include "revision/repository/repository_context.h"
#include "revision/util/file_stamp.h"

namespace vesk::revision {

// One path's status, symbolic links followed; a missing path (or a link whose target is missing)
// has `exists` false and every other field zero. A path below a symbolic link exists, as neither
// file nor directory: the link stands where a directory should be.
struct ProviderFileStatus {
  uint64_t size = 0;
  uint64_t modified_ms = 0;
  bool exists = false;
  bool is_file = false;
  bool is_dir = false;
  bool is_executable = false;
  FileStamp stamp;  // what a modification-time record compares
};

asio::awaitable<RealizeResult<ProviderFileStatus>> file_status(const FilesystemProvider& provider, RepoPath path);

// What stands at a path, a link there not followed: nothing (also below a file or a missing
// directory), a real directory, or any other entry (a file, a symbolic link, a device).
enum class EntryKind : uint8_t { Missing, Directory, Other };

// The kinds of `paths`, in their order, read in one job on the blocking pool.
asio::awaitable<RealizeResult<std::vector<EntryKind>>> entry_kinds(const FilesystemProvider& provider,
                                                                   std::vector<RepoPath> paths);
// Whether the directory at `path` holds nothing but directories, at any depth: removing it loses no
// file. A symbolic link, at the path or below it, is not followed and counts as something held.
asio::awaitable<RealizeResult<bool>> holds_only_directories(const FilesystemProvider& provider, RepoPath path);
// The directory and every missing ancestor; an existing directory is success.
asio::awaitable<RealizeResult<void>> create_dir_all(const FilesystemProvider& provider, RepoPath path);
// The directory alone, below an existing parent; anything already at the path is a failure.
asio::awaitable<RealizeResult<void>> create_dir(const FilesystemProvider& provider, RepoPath path);
// Creates or truncates the file to length 0 (mode 0666 less the process mask; a file that was
// there keeps its mode without the execute bits).
asio::awaitable<RealizeResult<void>> create_empty_file(const FilesystemProvider& provider, RepoPath path);
// Adds the execute bits 0111 to the mode the path has; clears nothing.
asio::awaitable<RealizeResult<void>> make_executable(const FilesystemProvider& provider, RepoPath path);
// Takes the execute bits 0111 away from the mode the path has.
asio::awaitable<RealizeResult<void>> make_not_executable(const FilesystemProvider& provider, RepoPath path);
// A file or an empty directory.
asio::awaitable<RealizeResult<void>> remove_path(const FilesystemProvider& provider, RepoPath path);
// A file, or a directory with everything below it.
asio::awaitable<RealizeResult<void>> remove_tree(const FilesystemProvider& provider, RepoPath path);
// Renames the entry at `from` to `to` as `rename_path_robust` does.
asio::awaitable<RealizeResult<void>> rename_entry(const FilesystemProvider& provider, RepoPath from, RepoPath to);
// The content of `address` into the file at `path`, through a temporary file renamed over it unless
// the repository writes in place.
asio::awaitable<RealizeResult<void>> write_from_store(const FilesystemProvider& provider, RepositoryRef repository,
                                                      RepoPath path, base::AddressWithId address, uint64_t size);

}  // namespace vesk::revision

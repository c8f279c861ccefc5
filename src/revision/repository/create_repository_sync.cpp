#include "revision/repository/create_repository_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <system_error>
#include <utility>

#include "base/fs/unique_fd.h"
#include "base/runtime/blocking.h"
#include "base/runtime/blocking_each.h"
#include "storage/open/store_lock.h"

namespace vesk::revision {
namespace {

namespace fs = std::filesystem;
using error_set::RepositoryCreateError;

bool exists_unfollowed(const fs::path& path) {
  struct stat metadata {};
  return ::lstat(path.c_str(), &metadata) == 0;
}

// A directory's lock file: empty, made again by whoever takes its lock and never read, so nothing
// is lost if it is not on the disk.
bool is_lock_file(const fs::directory_entry& entry) {
  std::error_code error;
  return entry.path().filename() == storage::kStoreLockFile && entry.is_regular_file(error) &&
         entry.file_size(error) == 0 && !error;
}

// The repository directory and everything below it but its lock files, the working-tree
// directory that holds it, and the directories that hold a root made for it.
std::vector<fs::path> paths_to_sync(const fs::path& root, std::vector<fs::path> holding, std::error_code& error) {
  std::vector<fs::path> paths = std::move(holding);
  paths.push_back(root);
  paths.push_back(root / ".vesk");
  for (fs::recursive_directory_iterator it(root / ".vesk", error), end; !error && it != end; it.increment(error)) {
    if (!is_lock_file(*it)) paths.push_back(it->path());
  }
  return paths;
}

// The errno of syncing `path` (a file, or a directory and so its entries), or 0.
int sync_path(const fs::path& path) {
  struct stat metadata {};
  if (::lstat(path.c_str(), &metadata) != 0) return errno;
  if (!S_ISREG(metadata.st_mode) && !S_ISDIR(metadata.st_mode)) return 0;
  const int flags = O_RDONLY | O_CLOEXEC | (S_ISDIR(metadata.st_mode) ? O_DIRECTORY : 0);
  base::UniqueFd fd(::open(path.c_str(), flags));
  if (fd.get() < 0) return errno;
  return ::fsync(fd.get()) == 0 ? 0 : errno;
}

// Starts writing out the data of `path` if it is a file, so that its blocks are placed before the
// syncs: the placements of every file then land in one journal commit, which the first sync waits
// for and the others find done, instead of each sync's own placement needing a commit of its own.
void start_writeback(const fs::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat metadata {};
  if (fd.get() < 0 || ::fstat(fd.get(), &metadata) != 0 || !S_ISREG(metadata.st_mode)) return;
  (void)::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

}  // namespace

std::vector<fs::path> directories_holding_new_root(const fs::path& root) {
  std::vector<fs::path> holding;
  if (exists_unfollowed(root)) return holding;
  for (fs::path at = root;;) {
    fs::path parent = at.has_parent_path() ? at.parent_path() : fs::path(".");
    holding.push_back(parent);
    if (parent == at || exists_unfollowed(parent)) return holding;
    at = std::move(parent);
  }
}

// Its stores were flushed without syncs; syncing everything at once lets all the syncs be served by
// the same journal commits instead of each group of each store waiting in turn for its own.
asio::awaitable<Result<void, RepositoryCreateError>> sync_new_repository(fs::path root, std::vector<fs::path> holding) {
  std::error_code listed;
  auto listing = [&] { return paths_to_sync(root, std::move(holding), listed); };
  std::vector<fs::path> paths = co_await base::run_blocking(std::move(listing));
  // Starting a file's write-out places its blocks, the larger part of a new file's sync, so it is
  // spread over a few jobs as well; all of them end before the first sync starts.
  constexpr size_t kWritebackJobs = 4;
  std::vector<std::function<void()>> writebacks;
  for (size_t first = 0; first < std::min(kWritebackJobs, paths.size()); ++first) {
    writebacks.push_back([&paths, first] {
      for (size_t i = first; i < paths.size(); i += kWritebackJobs) start_writeback(paths[i]);
    });
  }
  co_await base::run_blocking_each(std::move(writebacks));
  std::vector<int> failures(paths.size(), 0);
  std::vector<std::function<void()>> syncs;
  for (size_t i = 0; i < paths.size(); ++i) {
    syncs.push_back([&paths, &failures, i] { failures[i] = sync_path(paths[i]); });
  }
  co_await base::run_blocking_each(std::move(syncs));
  std::error_code failed = listed;
  for (const int failure : failures) {
    if (!failed && failure != 0) failed = std::error_code(failure, std::system_category());
  }
  if (!failed) co_return Result<void, RepositoryCreateError>{};
  co_return std::unexpected(error_set::trace_error_with_message<RepositoryCreateError>(
      error_set::new_string_error(failed.message()), "syncing the new repository to disk"));
}

}  // namespace vesk::revision

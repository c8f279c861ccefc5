#include "revision/repository/create_repository_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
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

// A path opened for its sync: its descriptor, none for what is neither a file nor a directory (it
// needs no sync), and the errno of a failure to open it.
struct OpenedForSync {
  base::UniqueFd fd;
  int failure = 0;
};

OpenedForSync open_for_sync(const fs::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat metadata {};
  if (fd.get() < 0) {
    const int failure = errno;
    // A link (the opening does not follow it) or a socket is not opened, and needs no sync.
    const bool neither = ::lstat(path.c_str(), &metadata) == 0 && !S_ISREG(metadata.st_mode) &&
                         !S_ISDIR(metadata.st_mode);
    return OpenedForSync{base::UniqueFd(), neither ? 0 : failure};
  }
  if (::fstat(fd.get(), &metadata) != 0) return OpenedForSync{base::UniqueFd(), errno};
  if (!S_ISREG(metadata.st_mode) && !S_ISDIR(metadata.st_mode)) return OpenedForSync{base::UniqueFd(), 0};
  // Starting a file's write-out places its blocks before the syncs: the placements of every file
  // then land in one journal commit, which the first sync waits for and the others find done,
  // instead of each sync's own placement needing a commit of its own.
  if (S_ISREG(metadata.st_mode)) (void)::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  return OpenedForSync{std::move(fd), 0};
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
  // Each path is opened once, and its write-out started, by a few jobs; all of them end before the
  // first sync starts, which then syncs the descriptors they opened.
  constexpr size_t kOpeningJobs = 4;
  std::vector<std::optional<OpenedForSync>> opened(paths.size());
  std::vector<std::function<void()>> openings;
  for (size_t first = 0; first < std::min(kOpeningJobs, paths.size()); ++first) {
    openings.push_back([&paths, &opened, first] {
      for (size_t i = first; i < paths.size(); i += kOpeningJobs) opened[i].emplace(open_for_sync(paths[i]));
    });
  }
  co_await base::run_blocking_each(std::move(openings));
  std::vector<int> failures(paths.size(), 0);
  std::vector<std::function<void()>> syncs;
  for (size_t i = 0; i < paths.size(); ++i) {
    failures[i] = opened[i]->failure;
    if (opened[i]->fd.get() < 0) continue;
    // The job takes the descriptor, so that it is closed there too, off the runtime's workers.
    syncs.push_back([&opened, &failures, i] {
      const base::UniqueFd fd(opened[i]->fd.release());
      if (::fsync(fd.get()) != 0) failures[i] = errno;
    });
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

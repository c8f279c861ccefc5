// The least any status of a working tree costs: every directory listed and every entry's metadata
// read, on a few threads, with nothing else done. The benchmark runs it beside both tools' statuses on
// the same tree and cores, so that what each tool spends above the kernel's part can be read off.
#include "kernel_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The directories still to list, shared by the walking threads; the walk ends when none is queued
// and no thread is listing one (which could queue more).
class Queue {
 public:
  explicit Queue(std::string root) { pending_.push_back(std::move(root)); }

  bool take(std::string& directory) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !pending_.empty() || listing_ == 0; });
    if (pending_.empty()) return false;
    directory = std::move(pending_.back());
    pending_.pop_back();
    ++listing_;
    return true;
  }

  void done(std::vector<std::string> found) {
    std::lock_guard lock(mutex_);
    for (auto& directory : found) pending_.push_back(std::move(directory));
    --listing_;
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::string> pending_;
  unsigned listing_ = 0;
};

bool skipped(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || std::strcmp(name, ".vesk") == 0 ||
         std::strcmp(name, ".git") == 0;
}

// Lists `directory` and reads each entry's metadata through the directory's descriptor; the
// subdirectories found go to `found`. Returns the entries whose metadata could not be read.
unsigned long list(const std::string& directory, std::vector<std::string>& found) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 1;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return 1;
  }
  unsigned long failed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    if (skipped(entry->d_name)) continue;
    struct stat metadata {};
    if (::fstatat(fd, entry->d_name, &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
      ++failed;
      continue;
    }
    if (S_ISDIR(metadata.st_mode)) found.push_back(directory + "/" + entry->d_name);
  }
  ::closedir(listing);
  return failed;
}

}  // namespace

int walk_tree(const char* root, unsigned threads) {
  Queue queue(root);
  std::atomic<unsigned long> failed{0};
  std::vector<std::thread> walkers;
  for (unsigned t = 0; t < threads; ++t) {
    walkers.emplace_back([&] {
      std::string directory;
      while (queue.take(directory)) {
        std::vector<std::string> found;
        failed += list(directory, found);
        queue.done(std::move(found));
      }
    });
  }
  for (auto& walker : walkers) walker.join();
  return failed == 0 ? 0 : 1;
}

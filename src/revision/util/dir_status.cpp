#include "revision/util/dir_status.h"

#include <dirent.h>
#include <fcntl.h>

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/runtime/blocking.h"
#include "base/utf8.h"
#include "revision/util/hashing.h"

namespace vesk::revision {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

bool is_dot_or_dot_dot(std::string_view name) { return name == "." || name == ".."; }

FileStatus status_of(const struct stat& metadata, std::string_view raw_name) {
  std::string name = base::utf8_lossy(raw_name);
  uint64_t hash = hash_name_casefolded(name);
  return FileStatus{metadata, std::move(name), hash};
}

// The metadata of entry `name` of the open directory `dir_fd`, through a symbolic link. Looked up
// relative to the directory, so that the kernel does not walk the directory's whole path again
// for every entry.
std::optional<struct stat> entry_metadata_at(int dir_fd, const char* name) {
  struct stat metadata;
  if (::fstatat(dir_fd, name, &metadata, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (!S_ISLNK(metadata.st_mode)) return metadata;
  if (::fstatat(dir_fd, name, &metadata, 0) != 0) return std::nullopt;
  return metadata;
}

// Hands every readable entry of `dir` to `take`, in the order the directory lists them.
template <class Take>
void list_directory(const std::filesystem::path& dir, Take&& take) {
  std::unique_ptr<DIR, DirCloser> listing(::opendir(dir.c_str()));
  if (!listing) return;
  const int dir_fd = ::dirfd(listing.get());
  while (dirent* entry = ::readdir(listing.get())) {
    if (is_dot_or_dot_dot(entry->d_name)) continue;
    auto metadata = entry_metadata_at(dir_fd, entry->d_name);
    if (!metadata) continue;
    take(status_of(*metadata, entry->d_name));
  }
}

// Room for the entries of most directories, so that a listing mostly grows its vector once or not
// at all.
constexpr size_t kListedEntriesReserved = 64;

std::vector<FileStatus> listed_entries(const std::filesystem::path& dir) {
  std::vector<FileStatus> entries;
  entries.reserve(kListedEntriesReserved);
  list_directory(dir, [&entries](FileStatus status) { entries.push_back(std::move(status)); });
  return entries;
}

}  // namespace

FileStatusStream spawn_fs_blocking(std::filesystem::path dir) {
  auto [sender, receiver] = base::unbounded_channel<FileStatus>();
  auto shared_sender = std::make_shared<base::Sender<FileStatus>>(std::move(sender));
  base::spawn_blocking([dir = std::move(dir), shared_sender]() mutable {
    // A receiver that has gone drops the records; the listing still runs to its end.
    list_directory(dir, [&shared_sender](FileStatus status) { shared_sender->try_send(std::move(status)); });
    shared_sender.reset();
  });
  return std::move(receiver);
}

PathStatus stat_path(std::filesystem::path path) {
  struct stat metadata;
  if (::stat(path.c_str(), &metadata) != 0) return MissingStatus{};
  if (S_ISREG(metadata.st_mode)) return status_of(metadata, path.filename().native());
  if (S_ISDIR(metadata.st_mode)) return DirectoryStatus{metadata, listed_entries(path)};
  return MissingStatus{};
}

}  // namespace vesk::revision

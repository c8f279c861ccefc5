#include "revision/util/dir_status.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/fs/directory_names.h"
#include "base/fs/unique_fd.h"
#include "base/runtime/blocking.h"
#include "base/utf8.h"
#include "revision/util/hashing.h"

namespace vesk::revision {
namespace {

using base::UniqueFd;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

bool is_dot_or_dot_dot(std::string_view name) { return name == "." || name == ".."; }

// The errors of a name that is not there, or of a link that leads nowhere (to nothing, through a
// file, or round in a loop): the entry counts as missing. Every other error is a failure.
bool means_missing(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

FileStatus status_of(const struct stat& metadata, std::string_view raw_name) {
  std::string name = base::utf8_lossy(raw_name);
  uint64_t hash = hash_name_casefolded(name);
  return FileStatus{metadata, std::move(name), hash};
}

// The metadata of entry `name` of the open directory `dir_fd`, through a symbolic link; none when
// the entry has gone or is a dangling link. Looked up relative to the directory, so that the kernel
// does not walk the directory's whole path again for every entry.
IoResult<std::optional<struct stat>> entry_metadata_at(int dir_fd, const char* name) {
  struct stat metadata;
  if (::fstatat(dir_fd, name, &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
    if (means_missing(errno)) return std::nullopt;
    return std::unexpected(IoError::last_os_error());
  }
  if (!S_ISLNK(metadata.st_mode)) return metadata;
  if (::fstatat(dir_fd, name, &metadata, 0) != 0) {
    if (means_missing(errno)) return std::nullopt;
    return std::unexpected(IoError::last_os_error());
  }
  return metadata;
}

// Hands every readable entry of `dir` to `take`, in the order the directory lists them; an entry
// whose metadata cannot be read is left out.
template <class Take>
void list_directory(const std::filesystem::path& dir, Take&& take) {
  std::unique_ptr<DIR, DirCloser> listing(::opendir(dir.c_str()));
  if (!listing) return;
  const int dir_fd = ::dirfd(listing.get());
  while (dirent* entry = ::readdir(listing.get())) {
    if (is_dot_or_dot_dot(entry->d_name)) continue;
    auto metadata = entry_metadata_at(dir_fd, entry->d_name);
    if (!metadata || !*metadata) continue;
    take(status_of(**metadata, entry->d_name));
  }
}

// Makes room in `entries` for `names` more. A directory that one read takes whole gets a vector
// of exactly its size, allocated once (nothing for an empty one); a larger one grows geometrically.
void make_room(std::vector<FileStatus>& entries, size_t names) {
  if (entries.capacity() - entries.size() >= names) return;
  entries.reserve(std::max(entries.size() + names, 2 * entries.capacity()));
}

// Every entry of the open directory `dir_fd`, read straight from the descriptor. A failure to read
// the directory, or an entry's metadata for any reason but its absence, fails the listing.
IoResult<std::vector<FileStatus>> read_entries(int dir_fd) {
  std::vector<FileStatus> entries;
  std::optional<IoError> failure;
  const auto expect = [&entries](size_t names) { make_room(entries, names); };
  // The names are those of the directory's records, so each ends where its record's name does.
  const int read_error = base::for_each_directory_name(dir_fd, expect, [&](std::string_view name) {
    auto metadata = entry_metadata_at(dir_fd, name.data());
    if (!metadata) {
      failure = std::move(metadata).error();
      return false;
    }
    if (*metadata) entries.push_back(status_of(**metadata, name));
    return true;
  });
  if (failure) return std::unexpected(std::move(*failure));
  if (read_error != 0) return std::unexpected(IoError::from_errno(read_error));
  return entries;
}

bool has_subdirectory(const std::vector<FileStatus>& entries) {
  for (const FileStatus& entry : entries) {
    if (S_ISDIR(entry.metadata.st_mode)) return true;
  }
  return false;
}

// The open directory `dir`, its attributes taken from the descriptor itself, listed whole; held
// open for its subdirectories when it has any and `holds` has room.
PathStatus listed_directory(UniqueFd& dir, const std::shared_ptr<DirectoryHolds>& holds) {
  struct stat metadata;
  if (::fstat(dir.get(), &metadata) != 0) return FailedStatus{IoError::last_os_error()};
  auto entries = read_entries(dir.get());
  if (!entries) return FailedStatus{std::move(entries).error()};
  HeldDirectory held;
  if (holds && has_subdirectory(*entries) && holds->try_take()) {
    held = std::make_shared<const OpenDirectory>(dir.release(), holds);
  }
  return DirectoryStatus{metadata, std::move(*entries), std::move(held)};
}

PathStatus failed_or_missing(int error) {
  if (means_missing(error)) return MissingStatus{};
  return FailedStatus{IoError::from_errno(error)};
}

// `name` in `base` (a directory descriptor or AT_FDCWD) is not a directory itself: a regular file,
// a link (to a directory, which is then listed, or to a regular file), or of another kind.
PathStatus classify_other(int base, const char* name, std::string_view file_name,
                          const std::shared_ptr<DirectoryHolds>& holds) {
  struct stat metadata;
  if (::fstatat(base, name, &metadata, 0) != 0) return failed_or_missing(errno);
  if (S_ISREG(metadata.st_mode)) return status_of(metadata, file_name);
  if (!S_ISDIR(metadata.st_mode)) return MissingStatus{};
  UniqueFd dir(::openat(base, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return failed_or_missing(errno);
  return listed_directory(dir, holds);
}

}  // namespace

OpenDirectory::OpenDirectory(int fd, std::shared_ptr<DirectoryHolds> holds) : fd_(fd), holds_(std::move(holds)) {}

// Closing a directory's descriptor writes nothing back, so the last holder may let go on any thread.
OpenDirectory::~OpenDirectory() {
  ::close(fd_);
  if (holds_) holds_->give_back();
}

bool DirectoryHolds::try_take() {
  int left = left_.load(std::memory_order_relaxed);
  while (left > 0) {
    if (left_.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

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

PathStatus stat_path(std::filesystem::path path) { return stat_location(WalkLocation{std::move(path), {}, {}}, {}); }

PathStatus stat_location(const WalkLocation& location, const std::shared_ptr<DirectoryHolds>& holds) {
  const int base = location.parent ? location.parent->fd() : AT_FDCWD;
  const char* name = location.parent ? location.name.c_str() : location.full.c_str();
  // A link in the last place is not taken for the directory it may lead to until it has been
  // looked at: a directory is opened as the entry itself, never through a link swapped in for it.
  UniqueFd dir(::openat(base, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() >= 0) return listed_directory(dir, holds);
  if (errno == ENOTDIR || errno == ELOOP) {
    return classify_other(base, name, location.parent ? std::string_view(location.name) : location.full.filename().native(),
                          holds);
  }
  return failed_or_missing(errno);
}

}  // namespace vesk::revision

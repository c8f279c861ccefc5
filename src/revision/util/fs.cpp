/*
 * Removes, renames, copies and inspects working-tree paths through direct system calls. Removal
 * looks at the path with lstat, tries once, adds the owner's write bit and tries again; trees are
 * taken down depth first through directory descriptors. Renaming tries the plain system call and
 * otherwise replaces a file or merges a directory, which calls the rename again for each entry and
 * ends with the same tree removal. The removal helpers hand errno values up as plain ints, 0
 * meaning success, and these become an `IoError` only near the public functions. The coroutines
 * run blocking work on the pool.
 */
#include "revision/util/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "base/fs/unique_fd.h"
#include "base/log/log.h"
#include "base/random_name.h"
#include "base/runtime/blocking.h"
#include "revision/util/time.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kUtilFsTarget = "vesk_revision::util::fs";

struct FsDirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, FsDirCloser>;

bool is_dot_name(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Removes the directory `name` inside `parent_fd` with everything below it, never following a link.
// With `add_write`, a directory lacking the owner's write bit gets it before its entries go.
int remove_tree_at(int parent_fd, const char* name, bool add_write);

// Removes what the directory holds but not the directory itself. Returns 0 or the errno of the
// first entry that could not be removed, leaving the entries after it untouched.
int remove_entries(int dir_fd, bool add_write) {
  // closedir closes the descriptor its stream was made from, so the stream gets a duplicate and
  // `dir_fd` stays the caller's, usable for the calls relative to it below.
  int listing_fd = ::dup(dir_fd);
  if (listing_fd < 0) return errno;
  DirHandle dir(::fdopendir(listing_fd));
  if (!dir) {
    // fdopendir takes the descriptor over only on success, so it is closed by hand here; errno is
    // saved first because close may overwrite it.
    int error = errno;
    ::close(listing_fd);
    return error;
  }
  while (dirent* entry = ::readdir(dir.get())) {
    if (is_dot_name(entry->d_name)) continue;
    struct stat metadata;
    // Without following links, a link to a directory is not seen as a directory, so it is unlinked
    // below instead of having its target emptied.
    if (::fstatat(dir_fd, entry->d_name, &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return errno;
    }
    int error = S_ISDIR(metadata.st_mode) ? remove_tree_at(dir_fd, entry->d_name, add_write)
                : ::unlinkat(dir_fd, entry->d_name, 0) == 0 ? 0
                                                            : errno;
    // An entry that someone else removed in the meantime is already in the wanted state, so ENOENT
    // does not stop the loop.
    if (error != 0 && error != ENOENT) return error;
  }
  return 0;
}

int remove_tree_at(int parent_fd, const char* name, bool add_write) {
  // Opening relative to `parent_fd` by a single name keeps the walk inside the tree even if a
  // directory above is renamed or replaced by a link meanwhile.
  base::UniqueFd dir(::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) {
    // Replaced by something that is not a directory since it was looked at: remove that instead.
    if (errno == ENOTDIR || errno == ELOOP) return ::unlinkat(parent_fd, name, 0) == 0 ? 0 : errno;
    return errno;
  }
  // Unlinking an entry needs write permission on the directory that holds it, not on the entry, so
  // the bit must be set before the entries are removed. For example, mode 0555 becomes 0755.
  if (add_write) {
    struct stat metadata;
    if (::fstat(dir.get(), &metadata) == 0 && (metadata.st_mode & S_IWUSR) == 0) {
      ::fchmod(dir.get(), (metadata.st_mode & 07777) | S_IWUSR);
    }
  }
  // Contents go first, since AT_REMOVEDIR succeeds only on an empty directory.
  if (int error = remove_entries(dir.get(), add_write); error != 0) return error;
  return ::unlinkat(parent_fd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

// The parent directory and the last name of `path`, ignoring trailing separators.
std::pair<std::filesystem::path, std::string> split_last(const std::filesystem::path& path) {
  // For example, "/a/b//" is trimmed to "/a/b" and gives "/a" and "b", where the untrimmed path
  // would have an empty filename. A bare "b" gives "." and "b", so that the parent can always be
  // opened.
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::filesystem::path trimmed(text);
  std::filesystem::path parent = trimmed.parent_path();
  return {parent.empty() ? std::filesystem::path(".") : parent, trimmed.filename().native()};
}

int remove_tree(const std::filesystem::path& path, bool add_write) {
  auto [parent, name] = split_last(path);
  // Links in the parent path are followed here; only the last name and everything below it are
  // opened without following.
  base::UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent_fd.get() < 0) return errno;
  return remove_tree_at(parent_fd.get(), name.c_str(), add_write);
}

enum class DirectoryRemoval { Alone, WithContents };

// One removal attempt, returning 0 or an errno. `add_write` matters only for a directory removed
// with its contents; the other two cases ignore it.
int remove_once(const std::filesystem::path& path, bool is_dir, DirectoryRemoval mode,
                bool add_write) {
  if (!is_dir) return ::unlink(path.c_str()) == 0 ? 0 : errno;
  if (mode == DirectoryRemoval::WithContents) return remove_tree(path, add_write);
  return ::rmdir(path.c_str()) == 0 ? 0 : errno;
}

IoResult<void> remove_forced(const std::filesystem::path& path, DirectoryRemoval mode,
                             bool log_metadata_failure) {
  // lstat describes a link itself, so a link to a directory has `is_dir` false and is unlinked
  // like a file.
  struct stat metadata;
  if (::lstat(path.c_str(), &metadata) != 0) {
    if (log_metadata_failure && errno != ENOENT) {
      VESK_LOG_DEBUG(kUtilFsTarget, "Delete metadata query failed for {}: {}", path.native(),
                     IoError::last_os_error().text());
    }
    return {};
  }
  bool is_dir = S_ISDIR(metadata.st_mode);
  std::string_view what = is_dir ? "directory" : "file";
  int error = remove_once(path, is_dir, mode, false);
  if (error == 0 || error == ENOENT) return {};
  VESK_LOG_DEBUG(kUtilFsTarget, "Error deleting {} {}: {} - retry after setting write permission", what,
                 path.native(), IoError::from_errno(error).text());
  // A link is left out because the permission to remove it does not come from its own mode, and
  // its target's mode must stay as it is.
  if (!S_ISLNK(metadata.st_mode)) {
    ::fchmodat(AT_FDCWD, path.c_str(), (metadata.st_mode & 07777) | S_IWUSR, AT_SYMLINK_NOFOLLOW);
  }
  // The change above reaches only the top entry; passing true lets the tree walk do the same for
  // each directory below it. If this attempt fails too, its error is the one returned, not the
  // first one.
  error = remove_once(path, is_dir, mode, true);
  if (error == 0 || error == ENOENT) return {};
  VESK_LOG_DEBUG(kUtilFsTarget, "Error deleting {} with write permissions {}: {}", what, path.native(),
                 IoError::from_errno(error).text());
  return std::unexpected(IoError::from_errno(error));
}

// Describes a link itself, so that `rename_path_robust` chooses its fallback by what stands at the
// path, not by what a link leads to.
IoResult<struct stat> lstat_of(const std::filesystem::path& path) {
  struct stat metadata;
  if (::lstat(path.c_str(), &metadata) != 0) return std::unexpected(IoError::last_os_error());
  return metadata;
}

IoResult<void> copy_file_nofollow(const std::filesystem::path& source,
                                  const std::filesystem::path& target) {
  base::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) return std::unexpected(IoError::last_os_error());
  struct stat metadata;
  if (::fstat(in.get(), &metadata) != 0) return std::unexpected(IoError::last_os_error());
  mode_t mode = metadata.st_mode & 07777;
  // O_EXCL makes the copy fail with EEXIST if something took the name after `replace_file`
  // unlinked it, rather than overwrite it.
  base::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (out.get() < 0) return std::unexpected(IoError::last_os_error());
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(IoError::last_os_error());
    if (n == 0) break;
    // write may take fewer bytes than asked. If 65536 were read and 40000 written, the next round
    // writes the remaining 25536 from offset 40000.
    for (ssize_t done = 0; done < n;) {
      ssize_t written = ::write(out.get(), buffer + done, static_cast<size_t>(n - done));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return std::unexpected(IoError::last_os_error());
      done += written;
    }
  }
  // The mode given to open is cut by the process's umask: 0775 under umask 022 creates 0755.
  // Setting it on the descriptor restores the source's full mode.
  if (::fchmod(out.get(), mode) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

void log_renamed(const std::filesystem::path& source, const std::filesystem::path& target) {
  VESK_LOG_DEBUG(kUtilFsTarget, "Renamed {} -> {}", source.native(), target.native());
}

// A link is copied as a link: a new link with the same contents, never the bytes it points at.
IoResult<void> copy_link(const std::filesystem::path& source, const std::filesystem::path& target) {
  std::error_code error;
  std::filesystem::path contents = std::filesystem::read_symlink(source, error);
  if (error) return std::unexpected(IoError{error, {}});
  if (::symlink(contents.c_str(), target.c_str()) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

// Both arguments are known to be non-directories here. The first attempt removes the target and
// renames again; if that fails as well, as it does across devices, the source is copied and then
// deleted.
IoResult<void> replace_file(const std::filesystem::path& source, const std::filesystem::path& target,
                            bool source_is_link) {
  VESK_LOG_DEBUG(kUtilFsTarget, "Failed rename {} -> {}, replacing", source.native(), target.native());
  // The target must be gone before the copy, since both symlink and the exclusive open refuse an
  // existing name.
  if (::unlink(target.c_str()) != 0) return std::unexpected(IoError::last_os_error());
  if (::rename(source.c_str(), target.c_str()) == 0) {
    log_renamed(source, target);
    return {};
  }
  VESK_LOG_DEBUG(kUtilFsTarget, "Failed rename {} -> {}, try copy and delete: {}", source.native(),
                 target.native(), IoError::last_os_error().text());
  auto copied = source_is_link ? copy_link(source, target) : copy_file_nofollow(source, target);
  if (!copied) return copied;
  // The source goes only after the copy has succeeded, so a failed copy leaves it in place.
  if (::unlink(source.c_str()) != 0) return std::unexpected(IoError::last_os_error());
  log_renamed(source, target);
  return {};
}

// Moves each entry through `rename_path_robust`, so nested directories that exist on both sides
// are merged in turn. The first failure ends the merge: entries already moved stay in the target
// and the rest stay in the source.
IoResult<void> merge_directory(const std::filesystem::path& source,
                               const std::filesystem::path& target) {
  VESK_LOG_DEBUG(kUtilFsTarget, "Failed rename {} -> {}, try recursive directory unification",
                 source.native(), target.native());
  base::UniqueFd dir_fd(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir_fd.get() < 0) return std::unexpected(IoError::last_os_error());
  DirHandle dir(::fdopendir(dir_fd.get()));
  if (!dir) return std::unexpected(IoError::last_os_error());
  // The stream now owns the descriptor. Releasing it only after fdopendir succeeded avoids closing
  // it twice and still closes it when fdopendir fails.
  dir_fd.release();
  // Names are used as the raw bytes they are, so a name that is not UTF-8 keeps its bytes.
  while (dirent* entry = ::readdir(dir.get())) {
    if (is_dot_name(entry->d_name)) continue;
    if (auto moved = rename_path_robust(source / entry->d_name, target / entry->d_name); !moved) {
      return moved;
    }
  }
  dir.reset();
  if (int error = remove_tree(source, false); error != 0 && error != ENOENT) {
    return std::unexpected(IoError::from_errno(error));
  }
  log_renamed(source, target);
  return {};
}

std::filesystem::path temp_directory() {
  // An empty TMPDIR counts as unset; otherwise the temporary names would become relative to the
  // working directory.
  const char* dir = std::getenv("TMPDIR");
  return (dir != nullptr && *dir != '\0') ? std::filesystem::path(dir) : std::filesystem::path("/tmp");
}

}  // namespace

IoResult<void> remove_path_forced_blocking(const std::filesystem::path& path) {
  // With `Alone`, a directory that still has entries fails both attempts, and that error is
  // returned.
  return remove_forced(path, DirectoryRemoval::Alone, true);
}

asio::awaitable<IoResult<void>> remove_path_forced(std::filesystem::path path) {
  // The path is taken by value and so lives in the coroutine's frame, which keeps the captured
  // reference valid while the job runs on the pool.
  co_return co_await base::run_blocking([&path] { return remove_path_forced_blocking(path); });
}

IoResult<void> remove_entry_forced_blocking(const std::filesystem::path& path) {
  return remove_forced(path, DirectoryRemoval::WithContents, false);
}

asio::awaitable<IoResult<void>> remove_entry_forced(std::filesystem::path path) {
  co_return co_await base::run_blocking([&path] { return remove_entry_forced_blocking(path); });
}

IoResult<void> rename_path_robust(const std::filesystem::path& source,
                                  const std::filesystem::path& target) {
  VESK_LOG_DEBUG(kUtilFsTarget, "Try rename {} -> {}", source.native(), target.native());
  if (::rename(source.c_str(), target.c_str()) == 0) {
    log_renamed(source, target);
    return {};
  }
  auto source_metadata = lstat_of(source);
  if (!source_metadata) return std::unexpected(source_metadata.error());
  auto target_metadata = lstat_of(target);
  if (!target_metadata) return std::unexpected(target_metadata.error());
  bool source_dir = S_ISDIR(source_metadata->st_mode);
  bool target_dir = S_ISDIR(target_metadata->st_mode);
  // Refused before anything is removed, so a file never replaces a directory, nor the reverse.
  if (source_dir != target_dir) {
    return std::unexpected(IoError::unsupported("Unable to rename, file/directory mismatch"));
  }
  if (S_ISREG(source_metadata->st_mode) || S_ISLNK(source_metadata->st_mode)) {
    return replace_file(source, target, S_ISLNK(source_metadata->st_mode));
  }
  return merge_directory(source, target);
}

std::filesystem::path temp_file_path(std::string_view label) {
  std::string name(label);
  name.append("-").append(base::unpredictable_name_part()).append(".~vesktemp");
  return temp_directory() / name;
}

// A name already taken leads to another try with a fresh one; any other error ends the loop. The
// descriptor is handed out raw, so the caller must close it.
IoResult<TempFile> create_temp_file(std::string_view label) {
  while (true) {
    std::filesystem::path path = temp_file_path(label);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile{std::move(path), fd};
    if (errno != EEXIST) return std::unexpected(IoError::last_os_error());
  }
}

// Reads the listing instead of asking for the path, because a case-insensitive file system would
// find "readme" when the entry is "README".
bool dir_contains_name(const std::filesystem::path& dir, std::string_view name) {
  DirHandle listing(::opendir(dir.c_str()));
  if (!listing) return false;
  while (dirent* entry = ::readdir(listing.get())) {
    if (name == entry->d_name) return true;
  }
  return false;
}

void set_executable_mode_blocking(const std::filesystem::path& path, const struct stat& metadata,
                                  bool executable) {
  // Setting turns 0644 into 0755 and clearing turns 0755 back into 0644. The mask at the chmod
  // drops the file type bits that st_mode also carries.
  mode_t mode = executable ? (metadata.st_mode | 0111) : (metadata.st_mode & ~mode_t{0111});
  if (::chmod(path.c_str(), mode & 07777) != 0) {
    VESK_LOG_WARN(kUtilFsTarget, "Failed to set executable mode {} for {}: {}", mode, path.native(),
                  IoError::last_os_error().text());
  }
}

void set_descriptor_executable_mode(int fd, const std::filesystem::path& shown, const struct stat& metadata,
                                    bool executable) {
  mode_t mode = executable ? (metadata.st_mode | 0111) : (metadata.st_mode & ~mode_t{0111});
  // Works on the open file, so the change reaches that file even if its path now names another.
  if (::fchmod(fd, mode & 07777) != 0) {
    VESK_LOG_WARN(kUtilFsTarget, "Failed to set executable mode {} for {}: {}", mode, shown.native(),
                  IoError::last_os_error().text());
  }
}

asio::awaitable<void> set_executable_mode(std::filesystem::path path, struct stat metadata,
                                          bool executable) {
  co_await base::run_blocking([&] { set_executable_mode_blocking(path, metadata, executable); });
}

IoResult<LocalFileInfo> local_file_info_at(const std::filesystem::path& path) {
  struct stat metadata;
  if (::stat(path.c_str(), &metadata) != 0) {
    // A dangling link also ends here, since stat follows it, and is reported as missing with every
    // field at its default.
    if (errno == ENOENT) return LocalFileInfo{};
    return std::unexpected(IoError::last_os_error());
  }
  auto [mtime_ms, size] = file_mtime_and_size(metadata);
  // The values are positional and must keep the order of the fields in `LocalFileInfo`.
  // `executable` looks at the owner's bit alone, so mode 0611 gives false.
  return LocalFileInfo{size,
                       mtime_ms,
                       true,
                       S_ISREG(metadata.st_mode),
                       S_ISDIR(metadata.st_mode),
                       (metadata.st_mode & S_IXUSR) != 0,
                       file_stamp_of(metadata)};
}

asio::awaitable<IoResult<LocalFileInfo>> local_file_info(std::filesystem::path root, RepoPath path) {
  std::filesystem::path full = join_to_fs_path(path, root);
  co_return co_await base::run_blocking([&full] { return local_file_info_at(full); });
}

asio::awaitable<IoResult<LocalFileInfo>> local_file_info(std::string path_text) {
  std::filesystem::path full(std::move(path_text));
  co_return co_await base::run_blocking([&full] { return local_file_info_at(full); });
}

}  // namespace vesk::revision

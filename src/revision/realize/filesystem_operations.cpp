/*
 * Carries out file-system work on a working tree as coroutines that hand blocking steps to a pool.
 * An operation first pairs the provider's root with the repository path, failing early when there
 * is no root, then builds a step that owns copies of both, so nothing in the step refers back to
 * the provider. Steps report plain I/O results, which one shared wrapper turns into realization
 * errors. Steps that change an entry check the path for symbolic links inside the same job, just
 * before the system call that acts on it.
 */
#include "revision/realize/filesystem_operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "error_set/messages/context.h"
#include "revision/content/immutable_read.h"
#include "revision/content/store_call_options.h"
#include "revision/util/blocking_steps.h"
#include "revision/util/fs.h"
#include "revision/util/unlinked_target.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kBackgroundTaskFailed = "background task failed";
constexpr std::string_view kNoWorkingTree = "repository context has no working-tree path";
constexpr int kCreateMode = 0666;
constexpr mode_t kExecuteBits = 0111;

// The default argument is evaluated at the call, so the traced location is the line that reports
// the failure, not this helper.
error_set::Traced<error_set::RealizeError> provider_error(
    const IoError& error, std::source_location loc = std::source_location::current()) {
  return error_set::internal_from_owned_text<error_set::RealizeError>(error.text(), loc);
}

// Runs `step` on the blocking pool; an I/O failure or a step that did not complete becomes the
// provider error.
template <class F>
asio::awaitable<RealizeResult<typename std::invoke_result_t<F&>::value_type>> blocking_call(F step) {
  using T = typename std::invoke_result_t<F&>::value_type;
  // Two results are nested here: the outer one tells whether the step completed on the pool, the
  // inner one is what the step returned. The outer must be tested first, as there is no inner
  // result to read without it.
  auto outcome = co_await run_blocking_in_context(base::try_current_task_context(), std::move(step));
  if (!outcome) co_return std::unexpected(provider_error(IoError::other(std::string(kBackgroundTaskFailed))));
  if (!*outcome) co_return std::unexpected(provider_error(outcome->error()));
  // A void step has no value to move out, so dereferencing twice would not compile for it.
  if constexpr (std::is_void_v<T>) {
    co_return RealizeResult<void>{};
  } else {
    co_return RealizeResult<T>(std::move(**outcome));
  }
}

IoResult<void> create_directories_at(const std::filesystem::path& path) {
  std::error_code code;
  std::filesystem::create_directories(path, code);
  if (!code) return {};
  // A directory made meanwhile by another writer is as good; the check itself must not throw.
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) return {};
  // Reports the failure of the creation itself; the directory test above wrote to its own error
  // code and left this one untouched.
  return std::unexpected(IoError{code, {}});
}

IoResult<void> create_directory_at(const std::filesystem::path& path) {
  // Plain mkdir fails with EEXIST whatever stands at the path, a directory included, which is how
  // create_dir differs from create_dir_all.
  if (::mkdir(path.c_str(), 0777) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

// A truncated file keeps its mode: an empty file written over an executable one must not stay
// executable.
IoResult<void> clear_execute_bits(int fd) {
  // Working on the descriptor rather than the path makes sure that the file changed is the one
  // just opened, even if the name is meanwhile given to another entry.
  struct stat metadata {};
  if (::fstat(fd, &metadata) != 0) return std::unexpected(IoError::last_os_error());
  // Leaving early matters beyond speed: fchmod needs ownership of the file, while truncating it
  // needs only write permission. A file newly created with 0666 also ends here.
  if ((metadata.st_mode & kExecuteBits) == 0) return {};
  // The mask 07777 strips the file-type bits that st_mode carries and keeps the permission and
  // set-id bits. For example 0100755 becomes 0755, and without 0111 it is 0644.
  if (::fchmod(fd, metadata.st_mode & 07777 & ~kExecuteBits) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

// A symbolic link at the path is replaced, as a file written through a temporary file replaces it,
// never truncated through.
IoResult<void> create_empty_file_at(const std::filesystem::path& path) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), kFlags, kCreateMode);
  // With O_NOFOLLOW a link as the last component makes open fail with ELOOP. The link itself is
  // then unlinked and the open tried once more; there is no loop, so a link put back in between
  // ends in an error. If the unlink fails, its errno is the one reported below.
  if (fd < 0 && errno == ELOOP && ::unlink(path.c_str()) == 0) fd = ::open(path.c_str(), kFlags, kCreateMode);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  IoResult<void> cleared = clear_execute_bits(fd);
  ::close(fd);
  return cleared;
}

IoResult<void> make_executable_at(const std::filesystem::path& path) {
  struct stat metadata {};
  if (::lstat(path.c_str(), &metadata) != 0) return std::unexpected(IoError::last_os_error());
  // A mode is never changed through a link: chmod would change the link's target.
  if (S_ISLNK(metadata.st_mode)) return std::unexpected(IoError::from_errno(ELOOP));
  // Execute is added for owner, group and others alike, whatever the read bits are: 0644 becomes
  // 0755, and 0600 becomes 0711.
  if (::chmod(path.c_str(), (metadata.st_mode & 07777) | kExecuteBits) != 0) {
    return std::unexpected(IoError::last_os_error());
  }
  return {};
}

IoResult<void> make_not_executable_at(const std::filesystem::path& path) {
  struct stat metadata {};
  // lstat looks at the entry itself, so a link is recognised here and refused with ELOOP before
  // chmod, which would follow it.
  if (::lstat(path.c_str(), &metadata) != 0) return std::unexpected(IoError::last_os_error());
  if (S_ISLNK(metadata.st_mode)) return std::unexpected(IoError::from_errno(ELOOP));
  if (::chmod(path.c_str(), metadata.st_mode & 07777 & ~kExecuteBits) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

// A repository path below the provider's root, which every operation reaches without passing
// through a symbolic link (`unlinked_target`).
struct TreePlace {
  std::filesystem::path root;
  RepoPath path;
};

// Refused for a provider without a root, whose paths would otherwise land relative to the
// process's working directory.
RealizeResult<TreePlace> tree_place(const FilesystemProvider& provider, RepoPath path,
                                    std::source_location loc = std::source_location::current()) {
  // Joining a path to an empty root would give a relative path, so this test has to come before
  // any step is built.
  if (provider.root().empty()) {
    return std::unexpected(error_set::internal_from_text<error_set::RealizeError>(kNoWorkingTree, loc));
  }
  return TreePlace{provider.root(), std::move(path)};
}

// The entry at `place` for a step that changes it.
template <class Step>
auto on_unlinked(TreePlace place, Step step) {
  // The returned step owns the place and the action, as it runs on another thread. The link check
  // belongs inside it: it reads the file system, so it must stay on the blocking pool, and it sits
  // directly before the action that relies on it. A refused path means the action is not called.
  return [place = std::move(place), step = std::move(step)]() -> IoResult<void> {
    auto full = unlinked_target(place.root, place.path);
    if (!full) return std::unexpected(std::move(full.error()));
    return step(*full);
  };
}

IoResult<EntryKind> entry_kind_at(const std::filesystem::path& path) {
  struct stat metadata {};
  if (::lstat(path.c_str(), &metadata) == 0) return S_ISDIR(metadata.st_mode) ? EntryKind::Directory : EntryKind::Other;
  // ENOENT is a missing name or parent; ENOTDIR is a parent that is no directory, as for "a/b"
  // where "a" is a file. Both mean that nothing stands at the path; other failures, such as a
  // denied search, stay errors so that they don't pass for absence.
  if (errno == ENOENT || errno == ENOTDIR) return EntryKind::Missing;
  return std::unexpected(IoError::last_os_error());
}

IoResult<bool> holds_only_directories_at(const std::filesystem::path& path) {
  std::error_code code;
  // Links are not followed, the path's own included: a link to a directory is an entry of its own,
  // not a directory to enter.
  const std::filesystem::file_status top = std::filesystem::symlink_status(path, code);
  if (code) return std::unexpected(IoError{code, {}});
  if (!std::filesystem::is_directory(top)) return false;
  std::filesystem::recursive_directory_iterator walk(path, code);
  // A failed constructor leaves the iterator equal to the end. Without this test an unreadable
  // directory would look empty and be reported as holding only directories.
  if (code) return std::unexpected(IoError{code, {}});
  const std::filesystem::recursive_directory_iterator end;
  while (walk != end) {
    const std::filesystem::file_status status = walk->symlink_status(code);
    if (code) return std::unexpected(IoError{code, {}});
    // The first entry that is no directory settles the answer. For "a/b/c.txt" below the path, "a"
    // and "b" pass and "c.txt" gives false; an empty directory never enters the loop and gives
    // true.
    if (!std::filesystem::is_directory(status)) return false;
    walk.increment(code);
    // An increment that fails also moves the iterator to the end, so the error must be caught
    // before the loop condition is tested again, or a half-read tree would count as fully walked.
    if (code) return std::unexpected(IoError{code, {}});
  }
  return true;
}

// A path below a symbolic link is an entry of no known kind: an obstacle like any other type change.
IoResult<LocalFileInfo> place_info(const TreePlace& place) {
  // A refusal becomes a status instead of an error: the entry exists but is neither file nor
  // directory, so callers handle it as something in the way.
  if (!refuse_linked_parents(place.root, place.path)) return LocalFileInfo{0, 0, true, false, false, false, {}};
  return local_file_info_at(join_to_fs_path(place.path, place.root));
}

ProviderFileStatus status_of(const LocalFileInfo& info) {
  // The fields are matched by position, and four neighbouring ones are bools: a changed order in
  // the struct would still compile and swap their meaning.
  return ProviderFileStatus{info.size,   info.mtime_ms, info.exists,    info.is_file,
                            info.is_dir, info.executable, info.stamp};
}

}  // namespace

asio::awaitable<RealizeResult<ProviderFileStatus>> file_status(const FilesystemProvider& provider, RepoPath path) {
  VESK_CO_TRY(place, tree_place(provider, std::move(path)));
  auto step = [place = std::move(place)] { return place_info(place); };
  auto info = co_await blocking_call(std::move(step));
  if (!info) co_return std::unexpected(std::move(info).error());
  co_return status_of(*info);
}

asio::awaitable<RealizeResult<std::vector<EntryKind>>> entry_kinds(const FilesystemProvider& provider,
                                                                   std::vector<RepoPath> paths) {
  // The empty path only serves to reuse the root check; the real paths are joined to the root
  // inside the step.
  VESK_CO_TRY(place, tree_place(provider, empty_repo_path()));
  auto step = [root = std::move(place.root), paths = std::move(paths)]() -> IoResult<std::vector<EntryKind>> {
    std::vector<EntryKind> kinds;
    kinds.reserve(paths.size());
    for (const RepoPath& path : paths) {
      auto kind = entry_kind_at(join_to_fs_path(path, root));
      // One unreadable path fails the whole request, so a returned list has exactly one kind for
      // each given path and can be matched by index.
      if (!kind) return std::unexpected(std::move(kind.error()));
      kinds.push_back(*kind);
    }
    return kinds;
  };
  co_return co_await blocking_call(std::move(step));
}

asio::awaitable<RealizeResult<bool>> holds_only_directories(const FilesystemProvider& provider, RepoPath path) {
  VESK_CO_TRY(place, tree_place(provider, std::move(path)));
  auto step = [place = std::move(place)]() -> IoResult<bool> {
    auto full = unlinked_target(place.root, place.path);
    if (!full) return std::unexpected(std::move(full.error()));
    return holds_only_directories_at(*full);
  };
  co_return co_await blocking_call(std::move(step));
}

asio::awaitable<RealizeResult<void>> create_dir_all(const FilesystemProvider& provider, RepoPath path) {
  VESK_CO_TRY(place, tree_place(provider, std::move(path)));
  auto step = [place = std::move(place)]() -> IoResult<void> {
    // Several levels may be created at once, so the check covers the directory path before the
    // first of them is made; a refusal leaves the tree unchanged.
    if (auto checked = refuse_linked_directory(place.root, place.path); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    return create_directories_at(join_to_fs_path(place.path, place.root));
  };
  co_return co_await blocking_call(std::move(step));
}

asio::awaitable<RealizeResult<void>> create_dir(const FilesystemProvider& provider, RepoPath path) {
  VESK_CO_TRY(place, tree_place(provider, std::move(path)));
  auto step = on_unlinked(std::move(place), create_directory_at);
  co_return co_await blocking_call(std::move(step));
}

asio::awaitable<RealizeResult<void>> create_empty_file(const FilesystemProvider& provider, RepoPath path) {
  VESK_CO_TRY(place, tree_place(provider, std::move(path)));
  auto step = on_unlinked(std::move(place), create_empty_file_at);
  co_return co_await blocking_call(std::move(step));
}

asio::awaitable<RealizeResult<void>> make_executable(const FilesystemProvider& provider, RepoPath path) {
  VESK_CO_TRY(place, tree_place(provider, std::move(path)));
  auto step = on_unlinked(std::move(place), make_executable_at);
  co_return co_await blocking_call(std::move(step));
}

asio::awaitable<RealizeResult<void>> make_not_executable(const FilesystemProvider& provider, RepoPath path) {
  VESK_CO_TRY(place, tree_place(provider, std::move(path)));
  auto step = on_unlinked(std::move(place), make_not_executable_at);
  co_return co_await blocking_call(std::move(step));
}

asio::awaitable<RealizeResult<void>> remove_path(const FilesystemProvider& provider, RepoPath path) {
  VESK_CO_TRY(place, tree_place(provider, std::move(path)));
  // Passes the single-entry removal, while remove_tree passes the one that also takes what lies
  // below a directory. Swapping them would turn a refusal of a filled directory into the loss of
  // its content.
  auto step = on_unlinked(std::move(place), remove_path_forced_blocking);
  co_return co_await blocking_call(std::move(step));
}

asio::awaitable<RealizeResult<void>> remove_tree(const FilesystemProvider& provider, RepoPath path) {
  VESK_CO_TRY(place, tree_place(provider, std::move(path)));
  auto step = on_unlinked(std::move(place), remove_entry_forced_blocking);
  co_return co_await blocking_call(std::move(step));
}

asio::awaitable<RealizeResult<void>> rename_entry(const FilesystemProvider& provider, RepoPath from, RepoPath to) {
  VESK_CO_TRY(source, tree_place(provider, std::move(from)));
  VESK_CO_TRY(target, tree_place(provider, std::move(to)));
  auto step = [source = std::move(source), target = std::move(target)]() -> IoResult<void> {
    auto from_path = unlinked_target(source.root, source.path);
    if (!from_path) return std::unexpected(std::move(from_path.error()));
    // Both ends are resolved before the rename starts, so a refused target leaves the source where
    // it was.
    auto to_path = unlinked_target(target.root, target.path);
    if (!to_path) return std::unexpected(std::move(to_path.error()));
    return rename_path_robust(*from_path, *to_path);
  };
  co_return co_await blocking_call(std::move(step));
}

asio::awaitable<RealizeResult<void>> write_from_store(const FilesystemProvider& provider, RepositoryRef repository,
                                                      RepoPath path, base::AddressWithId address, uint64_t) {
  // The options are built first because the repository reference is moved into the read further
  // down.
  storage::StoreOptions options = make_store_options(*repository);
  VESK_CO_TRY(place, tree_place(provider, std::move(path)));
  // Only the path check runs as a blocking step here; the transfer is a coroutine of its own and
  // is awaited after the check has given the full path.
  auto step = [place = std::move(place)] { return unlinked_target(place.root, place.path); };
  VESK_CO_TRY(full, co_await blocking_call(std::move(step)));
  std::string target = full.native();
  auto written = co_await read_immutable_content_to_file(options, std::move(repository), std::move(target), address);
  co_return forward<error_set::RealizeError>(std::move(written), "Failed to read file");
}

}  // namespace vesk::revision

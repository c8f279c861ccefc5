#include "revision/clone/clone_file.h"

#include <sys/stat.h>

#include <string>
#include <utility>

#include <fmt/core.h>

#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "base/runtime/retry_delay.h"
#include "error_set/convert.h"
#include "revision/content/immutable_read.h"
#include "revision/content/store_call_options.h"
#include "revision/realize/filesystem_operations.h"
#include "revision/scan/working_file.h"
#include "revision/util/fs.h"
#include "revision/util/hashing.h"
#include "revision/util/unlinked_target.h"

namespace vesk::revision {
namespace {

namespace fs = std::filesystem;
using error_set::CloneError;

constexpr std::string_view kTarget = "vesk_revision::repository::clone";
constexpr uint16_t kExecutableMode = 0x1;
constexpr std::string_view kNoWorkingTree = "repository context has no working-tree path";

// Counts the file in flight for as long as it lives.
class InFlight {
 public:
  explicit InFlight(ClonePass& pass) : pass_(pass) {
    pass_.files_started.fetch_add(1, std::memory_order_relaxed);
    pass_.files_in_flight.fetch_add(1, std::memory_order_relaxed);
  }
  ~InFlight() { pass_.files_in_flight.fetch_sub(1, std::memory_order_relaxed); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  ClonePass& pass_;
};

// Sets or clears the execute bits when the file's owner bit disagrees with `executable`.
asio::awaitable<void> match_executable(fs::path path, bool executable) {
  co_await base::run_blocking([&path, executable] {
    struct stat metadata {};
    if (::stat(path.c_str(), &metadata) != 0) return;
    const bool is_executable = (metadata.st_mode & S_IXUSR) != 0;
    if (is_executable != executable) set_executable_mode_blocking(path, metadata, executable);
  });
}

// Whether the existing entry holds the node's content; a failed comparison counts as different.
asio::awaitable<bool> existing_matches(const RepositoryRef& repository, const ProviderFileStatus& status, const Node& node,
                                       const RepoPath& path) {
  if (!status.is_file) co_return false;
  auto checked = co_await store_working_file(repository, node, path, status.stamp, false);
  co_return checked && !checked->modified;
}

std::string force_delete_failure(const fs::path& full) {
  return fmt::format("Failed to force delete existing file {}", full.native());
}

// The entry at `path` removed through the same checked place as every other removal of the
// working tree, so that a symbolic link standing for one of its directories never carries it out of
// the tree.
asio::awaitable<CloneResult<void>> remove_with_retries(const FilesystemProvider& provider, const RepoPath& path,
                                                       const fs::path& full) {
  base::RetryDelay delay{2, 500, 0, 10, 0.1f};
  while (true) {
    auto removed = co_await remove_tree(provider, path);
    if (removed) co_return CloneResult<void>{};
    const bool again = co_await base::retry_delay_wait(delay);
    if (!again) co_return std::unexpected(error_set::internal_from_text<CloneError>(force_delete_failure(full)));
  }
}

// Refuses to replace what lies below a symbolic link: the link, not the entry, is what the
// working tree holds there, and nothing is removed or written through it.
CloneResult<void> refuse_linked_place(const std::optional<IoError>& linked, const fs::path& full) {
  if (!linked) return {};
  return std::unexpected(
      error_set::add_context(error_set::internal_from_owned_text<CloneError>(linked->text()), force_delete_failure(full)));
}

// The parent directory of `path` unless it is the root or this pass has made it already.
std::optional<RepoPath> parent_to_make(ClonePass& pass, const fs::path& root, const RepoPath& path) {
  RepoPath parent = path;
  parent_view(parent);
  if (parent.is_root() || pass.directory_made(hash_bytes_xxh3(join_repo_path(root, parent).native()))) {
    return std::nullopt;
  }
  return parent;
}

void note_parent_made(ClonePass& pass, const fs::path& root, const RepoPath& parent) {
  pass.note_directory(hash_bytes_xxh3(join_repo_path(root, parent).native()));
}

CloneResult<void> parent_failure(const fs::path& root, const RepoPath& parent, const IoError& failure) {
  auto message = fmt::format("Failed to create directory {}", join_repo_path(root, parent).native());
  return std::unexpected(
      error_set::add_context(error_set::internal_from_owned_text<CloneError>(failure.text()), message));
}

asio::awaitable<CloneResult<void>> make_parent_directory(const FilesystemProvider& provider, ClonePass& pass,
                                                         const RepoPath& path) {
  std::optional<RepoPath> parent = parent_to_make(pass, provider.root(), path);
  if (!parent) co_return CloneResult<void>{};
  auto made = co_await create_dir_all(provider, *parent);
  if (made) note_parent_made(pass, provider.root(), *parent);
  co_return forward_with<CloneError>(std::move(made), [&] {
    return fmt::format("Failed to create directory {}", join_repo_path(provider.root(), *parent).native());
  });
}

// What lies at a file's path and, when nothing does, how the making of its parent went.
struct FilePlace {
  ProviderFileStatus status;               // nothing there when the status could not be read
  std::optional<IoError> parent_failure;
  std::optional<IoError> linked;           // why the path lies below a symbolic link or a non-directory
};

// A path below a symbolic link is an obstacle, an entry of no known kind; when nothing is at the
// path, `parent` (if any) is made with its missing ancestors. One blocking job for both, which is
// all a new file needs before its content is written.
FilePlace look_at_place(const fs::path& root, const RepoPath& path, const std::optional<RepoPath>& parent) {
  FilePlace place;
  if (auto checked = refuse_linked_parents(root, path); !checked) {
    place.status.exists = true;
    place.linked = std::move(checked.error());
    return place;
  }
  if (auto info = local_file_info_at(join_to_fs_path(path, root))) {
    place.status = ProviderFileStatus{info->size,   info->mtime_ms,   info->exists, info->is_file,
                                      info->is_dir, info->executable, info->stamp};
  }
  if (place.status.exists || !parent) return place;
  if (auto checked = refuse_linked_directory(root, *parent); !checked) {
    place.parent_failure = std::move(checked.error());
    return place;
  }
  const fs::path directory = join_to_fs_path(*parent, root);
  std::error_code code;
  fs::create_directories(directory, code);
  std::error_code ignored;  // the check of a directory made meanwhile must not throw
  if (code && !fs::is_directory(directory, ignored)) place.parent_failure = IoError{code, {}};
  return place;
}

// The file's content in place with its mode; the metadata it then has, when known.
asio::awaitable<CloneResult<std::optional<FileStamp>>> write_content(const FilesystemProvider& provider,
                                                                    RepositoryRef repository, const RepoPath& path,
                                                                    const Node& node, const fs::path& full) {
  auto message = [&] { return fmt::format("Failed to clone file {}", full.native()); };
  const bool executable = (node.mode & kExecutableMode) != 0;
  if (node.size == 0) {
    auto created = co_await create_empty_file(provider, path);
    VESK_CO_TRY_VOID(forward_with<CloneError>(std::move(created), message));
    co_await match_executable(full, executable);
    auto written = co_await file_status(provider, path);
    if (!written || !written->exists) co_return std::optional<FileStamp>{};
    co_return std::optional<FileStamp>{written->stamp};
  }
  // The fill's prefetch keeps every fragment of the state in the local store; what this file fetches
  // first is kept the same way, so that the prefetch finds it there instead of fetching it again.
  storage::StoreOptions options = make_store_options(*repository);
  options.local_cache = true;
  auto written = co_await read_immutable_content_to_mode_file(options, std::move(repository), full.native(),
                                                              node.address, executable);
  auto read = forward<CloneError>(std::move(written), "Failed to read file");
  VESK_CO_TRY(stamp, forward_with<CloneError>(std::move(read), message));
  co_return std::optional<FileStamp>{stamp};
}

}  // namespace

asio::awaitable<CloneResult<void>> materialize_clone_file(RepositoryRef repository, RepoPath path, Node node,
                                                          ClonePassRef pass, CloneFileSettings settings,
                                                          base::SemaphorePermit permit) {
  InFlight in_flight(*pass);
  const std::shared_ptr<const FilesystemProvider> provider = repository->filesystem();
  const fs::path root = provider->root();
  if (root.empty()) co_return std::unexpected(error_set::internal_from_text<CloneError>(kNoWorkingTree));
  const fs::path full = join_repo_path(root, path);
  const bool executable = (node.mode & kExecutableMode) != 0;

  const std::optional<RepoPath> parent = settings.dry_run ? std::nullopt : parent_to_make(*pass, root, path);
  auto look = [&root, &path, &parent] { return look_at_place(root, path, parent); };
  const FilePlace place = co_await base::run_blocking(std::move(look));
  const ProviderFileStatus& status = place.status;
  if (status.exists) {
    if (settings.keep_existing) co_return CloneResult<void>{};
    const bool identical = co_await existing_matches(repository, status, node, path);
    if (identical) {
      if (status.is_executable != executable) co_await match_executable(full, executable);
      pass->files_unchanged.fetch_add(1, std::memory_order_relaxed);
      pass->files_done.fetch_add(1, std::memory_order_relaxed);
      co_return CloneResult<void>{};
    }
    if (!settings.force) {
      VESK_LOG_ERROR(kTarget, "File already exist in file system and not identical {}", full.native());
      co_return std::unexpected(error_set::internal_from_text<CloneError>(
          fmt::format("File already exist in file system: {}", full.native())));
    }
    VESK_CO_TRY_VOID(refuse_linked_place(place.linked, full));
    if (!settings.dry_run) {
      VESK_CO_TRY_VOID(co_await remove_with_retries(*provider, path, full));
      VESK_CO_TRY_VOID(co_await make_parent_directory(*provider, *pass, path));
    }
    pass->files_replaced.fetch_add(1, std::memory_order_relaxed);
  } else if (place.parent_failure) {
    co_return parent_failure(root, *parent, *place.parent_failure);
  } else if (parent) {
    note_parent_made(*pass, root, *parent);
  }
  if (settings.dry_run) {
    pass->files_done.fetch_add(1, std::memory_order_relaxed);
    co_return CloneResult<void>{};
  }

  VESK_CO_TRY(stamp, co_await write_content(*provider, repository, path, node, full));
  pass->bytes_written.fetch_add(node.size, std::memory_order_relaxed);
  if (stamp) {
    pass->add_mtime(repository->repository_id(),
                    {file_mtime_key(repository->instance_id(), path), file_mtime_record_of(*stamp)});
  }
  pass->files_done.fetch_add(1, std::memory_order_relaxed);
  co_return CloneResult<void>{};
}

}  // namespace vesk::revision

#include "revision/clone/clone_file.h"

#include <sys/stat.h>

#include <string>
#include <utility>

#include <fmt/core.h>

#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "base/runtime/frame_warning.h"
#include "base/runtime/retry_delay.h"
#include "error_set/convert.h"
#include "revision/realize/filesystem_operations.h"
#include "revision/scan/working_file.h"
#include "revision/util/fs.h"
#include "revision/util/hashing.h"

// g++ 12 misreports this file's asio coroutine frames as freed by a mismatched function: see frame_warning.h.
VESK_FRAME_WARNING_OFF

namespace vesk::revision {
namespace {

namespace fs = std::filesystem;
using error_set::CloneError;

constexpr std::string_view kTarget = "vesk_revision::repository::clone";
constexpr uint16_t kExecutableMode = 0x1;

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
  auto checked = co_await store_working_file(repository, node, path, status.modified_ms, status.size, false);
  co_return checked && !checked->modified;
}

asio::awaitable<CloneResult<void>> remove_with_retries(fs::path path) {
  base::RetryDelay delay{2, 500, 0, 10, 0.1f};
  while (true) {
    auto removed = co_await remove_entry_forced(path);
    if (removed) co_return CloneResult<void>{};
    const bool again = co_await base::retry_delay_wait(delay);
    if (!again) {
      co_return std::unexpected(error_set::internal_from_text<CloneError>(
          fmt::format("Failed to force delete existing file {}", path.native())));
    }
  }
}

asio::awaitable<CloneResult<void>> make_parent_directory(const FilesystemProvider& provider, ClonePass& pass,
                                                         const RepoPath& path) {
  RepoPath parent = path;
  parent_view(parent);
  if (parent.is_root()) co_return CloneResult<void>{};
  const fs::path full = join_repo_path(provider.root(), parent);
  const uint64_t hash = hash_bytes_xxh3(full.native());
  if (pass.directory_made(hash)) co_return CloneResult<void>{};
  auto made = co_await create_dir_all(provider, parent);
  if (made) pass.note_directory(hash);
  co_return forward_with<CloneError>(std::move(made),
                                     [&] { return fmt::format("Failed to create directory {}", full.native()); });
}

asio::awaitable<CloneResult<void>> write_content(const FilesystemProvider& provider, RepositoryRef repository,
                                                 const RepoPath& path, const Node& node, const fs::path& full) {
  auto message = [&] { return fmt::format("Failed to clone file {}", full.native()); };
  if (node.size == 0) {
    auto created = co_await create_empty_file(provider, path);
    co_return forward_with<CloneError>(std::move(created), message);
  }
  auto written = co_await write_from_store(provider, std::move(repository), path, node.address, node.size);
  co_return forward_with<CloneError>(std::move(written), message);
}

}  // namespace

asio::awaitable<CloneResult<void>> materialize_clone_file(RepositoryRef repository, RepoPath path, Node node,
                                                          ClonePassRef pass, CloneFileSettings settings,
                                                          base::SemaphorePermit permit) {
  InFlight in_flight(*pass);
  const std::shared_ptr<const FilesystemProvider> provider = repository->filesystem();
  const fs::path full = join_repo_path(provider->root(), path);
  const bool executable = (node.mode & kExecutableMode) != 0;

  auto status = co_await file_status(*provider, path);
  if (status && status->exists) {
    if (settings.keep_existing) co_return CloneResult<void>{};
    const bool identical = co_await existing_matches(repository, *status, node, path);
    if (identical) {
      if (status->is_executable != executable) co_await match_executable(full, executable);
      pass->files_unchanged.fetch_add(1, std::memory_order_relaxed);
      pass->files_done.fetch_add(1, std::memory_order_relaxed);
      co_return CloneResult<void>{};
    }
    if (!settings.force) {
      VESK_LOG_ERROR(kTarget, "File already exist in file system and not identical {}", full.native());
      co_return std::unexpected(error_set::internal_from_text<CloneError>(
          fmt::format("File already exist in file system: {}", full.native())));
    }
    if (!settings.dry_run) {
      VESK_CO_TRY_VOID(co_await remove_with_retries(full));
    }
    pass->files_replaced.fetch_add(1, std::memory_order_relaxed);
  }
  if (settings.dry_run) {
    pass->files_done.fetch_add(1, std::memory_order_relaxed);
    co_return CloneResult<void>{};
  }

  VESK_CO_TRY_VOID(co_await make_parent_directory(*provider, *pass, path));
  VESK_CO_TRY_VOID(co_await write_content(*provider, repository, path, node, full));
  pass->bytes_written.fetch_add(node.size, std::memory_order_relaxed);
  co_await match_executable(full, executable);
  auto written = co_await file_status(*provider, path);
  if (written && written->exists) {
    pass->add_mtime(repository->repository_id(), {file_mtime_key(repository->instance_id(), path), written->modified_ms});
  }
  pass->files_done.fetch_add(1, std::memory_order_relaxed);
  co_return CloneResult<void>{};
}

}  // namespace vesk::revision

VESK_FRAME_WARNING_ON

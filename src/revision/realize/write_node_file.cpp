/*
 * Drops the path's old time record, then makes the parent directories, writes the content, sets
 * the execute bits and reads the status back, each step awaited before the next. From the
 * directories on, a failing step returns at once with context added, and nothing done on disk
 * before it is undone here. The second entry point only supplies the provider and takes the same
 * path.
 */
#include "revision/realize/write_node_file.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "error_set/messages/context.h"
#include "revision/scan/mtime_records.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kWriteNodeFileInternalFilesystemOperation = "Failed during internal filesystem operation";
constexpr uint16_t kExecutableMode = 0x1;

RepoPath parent_of(const RepoPath& path) {
  RepoPath parent = path;
  parent_view(parent);
  return parent;
}

asio::awaitable<RealizeResult<void>> write_content(const FilesystemProvider& provider, RepositoryRef repository,
                                                   const RepoPath& path, const Node& node) {
  if (node.size == 0) co_return co_await create_empty_file(provider, path);
  co_return co_await write_from_store(provider, std::move(repository), path, node.address, node.size);
}

}  // namespace

asio::awaitable<RealizeResult<ProviderFileStatus>> write_node_file(RepositoryRef repository,
                                                           std::shared_ptr<const FilesystemProvider> provider,
                                                           RepoPath path, RealizeProgressRef progress, Node node) {
  // The path's modification-time record vouched for the file that stood there against the node it
  // had then. That file may come back unchanged (a directory moved away and back keeps its files'
  // times and inodes), and the record would then pass it for the node written here.
  co_await forget_file_mtime(repository, path);
  // The root has no parent to make; for a/b/c.txt this asks for a/b.
  if (!path.is_root()) {
    auto made = co_await create_dir_all(*provider, parent_of(path));
    VESK_CO_TRY_VOID(forward(std::move(made), kWriteNodeFileInternalFilesystemOperation));
  }
  // The repository handle is moved away here, so a step that needs it must come earlier.
  auto written = co_await write_content(*provider, std::move(repository), path, node);
  VESK_CO_TRY_VOID(forward_with(std::move(written), [&] {
    return fmt::format(fmt::runtime(error_set::msg::fs_realize::kFailedToSyncFile), path.text());
  }));
  // Only the lowest bit decides: mode 0x5 makes the file executable, 0x4 does not.
  if ((node.mode & kExecutableMode) != 0) {
    auto executable = co_await make_executable(*provider, path);
    VESK_CO_TRY_VOID(forward(std::move(executable), kWriteNodeFileInternalFilesystemOperation));
  }
  // Read last, so that the status reflects the mode change too.
  auto status = co_await file_status(*provider, path);
  VESK_CO_TRY(found, forward(std::move(status), kWriteNodeFileInternalFilesystemOperation));
  // Relaxed order is enough for running totals, but a reader may see the file counted before its
  // bytes.
  progress->files_done.fetch_add(1, std::memory_order_relaxed);
  progress->bytes_done.fetch_add(node.size, std::memory_order_relaxed);
  co_return found;
}

asio::awaitable<RealizeResult<ProviderFileStatus>> provider_write_node_file(RepositoryRef repository, RepoPath path,
                                                                    RealizeProgressRef progress, Node node) {
  // Taken in its own statement, because the call below moves the repository and argument
  // evaluation order is unspecified.
  std::shared_ptr<const FilesystemProvider> provider = repository->filesystem();
  co_return co_await write_node_file(std::move(repository), std::move(provider), std::move(path),
                                     std::move(progress), node);
}

}  // namespace vesk::revision

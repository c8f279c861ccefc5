/*
 * Compares a layer's recorded tree with what is on disk and sorts the result into three lists.
 * `collect_layer_local_changes` gets the tree as a flat list of entries, drops those the host
 * holds, records directories without looking at the disk and gives the rest to `check_layer_file`.
 * The entries are checked one after another, because each check appends to the same
 * `LayerLocalChanges`.
 */
#include "revision/layer/layer_local_changes.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "revision/layer/layer_tree.h"
#include "revision/path/resolve.h"
#include "revision/scan/working_file.h"
#include "revision/util/time.h"

namespace vesk::revision {
namespace {

using error_set::LayerError;

constexpr std::string_view kLayerLocalChangesTarget = "vesk_revision::layer";

// Brings the outcome of a stat back from the blocking pool. `errno` belongs to the thread that
// made the call, so it has to be stored there; 0 means `metadata` is filled in.
struct FileStat {
  int error = 0;
  struct stat metadata {};
};

LayerResult<std::filesystem::path> local_changes_tree_root(const RepositoryContext& repository) {
  if (repository.working_tree_root()) return *repository.working_tree_root();
  return std::unexpected(error_set::new_traced<LayerError>(
      error_set::InvalidArguments{"repository context has no working-tree path"}));
}

// Whether the regular file at `path` still holds `node`'s content; a failed check counts as a change.
asio::awaitable<bool> file_differs(RepositoryRef repository, Node node, std::string path, struct stat metadata) {
  auto repo_path = repo_path_from_relative(path);
  if (!repo_path) co_return true;
  auto checking =
      store_working_file(std::move(repository), node, std::move(*repo_path), file_stamp_of(metadata), false);
  auto checked = co_await std::move(checking);
  co_return !checked || checked->modified;
}

// Holds `changes` by reference across suspensions, so the caller must keep it alive until this
// finishes. For "a/b.txt", an untouched file goes to `files` alone, an edited one to `files` and
// `modifications`, and a deleted one only to `modifications`, as "a/b.txt (missing)".
asio::awaitable<LayerResult<void>> check_layer_file(RepositoryRef repository, Node node, std::string path,
                                                    LayerLocalChanges& changes) {
  auto root = local_changes_tree_root(*repository);
  if (!root) co_return std::unexpected(std::move(root.error()));
  std::filesystem::path full = *root / path;
  auto reading = [full] {
    FileStat result;
    if (::stat(full.c_str(), &result.metadata) != 0) result.error = errno;
    return result;
  };
  const FileStat found = co_await base::run_blocking(std::move(reading));
  // `ENOTDIR` means a parent of the path is no longer a directory, so the layer's file is gone
  // just as with `ENOENT`.
  if (found.error == ENOENT || found.error == ENOTDIR) {
    changes.modifications.push_back(path + " (missing)");
  } else if (found.error != 0) {
    VESK_LOG_WARN(kLayerLocalChangesTarget, "Failed to stat layer file {}: {}", full.native(),
                  std::generic_category().message(found.error));
    changes.modifications.push_back(path + " (stat failed)");
  } else if (!S_ISREG(found.metadata.st_mode)) {
    // The description is built before the next line moves `path` away.
    changes.modifications.push_back(path + " (type changed)");
    changes.files.push_back(std::move(path));
  } else {
    // Only a regular file gets here, so the content comparison never runs on a directory or a
    // device.
    const bool differs = co_await file_differs(repository, node, path, found.metadata);
    if (differs) changes.modifications.push_back(path);
    changes.files.push_back(std::move(path));
  }
  co_return LayerResult<void>{};
}

}  // namespace

asio::awaitable<LayerResult<LayerLocalChanges>> collect_layer_local_changes(RepositoryRef repository,
                                                                            StateRef state,
                                                                            StateRepositoryRef states,
                                                                            NodeId source_node,
                                                                            RepoPath target_path, HostPaths host) {
  auto walking = collect_layer_tree_entries(std::move(state), std::move(states), source_node, std::move(target_path));
  VESK_CO_TRY(entries, co_await std::move(walking));
  LayerLocalChanges changes;
  for (LayerTreeEntry& entry : entries) {
    auto asking = co_await host.holds(entry.path);
    VESK_CO_TRY(held, forward<LayerError>(std::move(asking), "Failed to read the host repository's paths"));
    // Only this entry is dropped. What lies below a held directory comes as entries of its own and
    // is asked about separately, so the layer's files in a directory shared with the host are
    // still checked.
    if (held) {
      if (entry.kind != LayerEntryKind::Directory) warn_path_left_to_host(entry.path.text());
      continue;
    }
    std::string path(entry.path.text());
    if (entry.kind == LayerEntryKind::Directory) {
      changes.directories.push_back(std::move(path));
      continue;
    }
    auto checking = check_layer_file(repository, entry.node, std::move(path), changes);
    VESK_CO_TRY_VOID(co_await std::move(checking));
  }
  co_return changes;
}

}  // namespace vesk::revision

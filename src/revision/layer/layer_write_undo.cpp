/*
 * Records which paths of a layer are unoccupied before its tree is written, and later removes
 * whatever stands at those same paths. The record has to be taken before the first file is
 * written, since it is the only thing that tells the layer's own files from the host's. The undo
 * then works from the record alone and does not look at the layer's state again. It removes files
 * and links first and directories afterwards, because a directory can go only once it is empty.
 */
#include "revision/layer/layer_write_undo.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "revision/content/state_content_access.h"
#include "revision/repository/repository_context.h"
#include "revision/util/fs.h"
#include "revision/util/unlinked_target.h"

namespace vesk::revision {
namespace {

using error_set::LayerError;

constexpr std::string_view kLayerWriteUndoTarget = "vesk_revision::layer";

// lstat looks at the entry itself, so a symbolic link whose target is gone still counts as
// occupied and is kept out of the free list.
bool layer_path_occupied(const std::filesystem::path& root, const RepoPath& path) {
  struct stat metadata {};
  return ::lstat(join_repo_path(root, path).c_str(), &metadata) == 0;
}

// The layer's directory and those of its parents that do not exist yet, deepest first.
std::vector<RepoPath> missing_layer_parents(const std::filesystem::path& root, const RepoPath& target_path) {
  std::vector<RepoPath> missing;
  // The climb stops at the first directory that exists, since its own parents must exist too. With
  // target a/b/c and only a on disk, the result is a/b/c, a/b. The root is not listed, so the undo
  // does not try to remove it.
  for (RepoPath path = target_path; !path.is_root(); parent_view(path)) {
    if (layer_path_occupied(root, path)) break;
    missing.push_back(path);
  }
  return missing;
}

// Depth alone decides, which is enough to put a child before its parent; paths of equal depth keep
// their order.
void sort_layer_paths_deepest_first(std::vector<RepoPath>& paths) {
  std::stable_sort(paths.begin(), paths.end(),
                   [](const RepoPath& a, const RepoPath& b) { return path_depth(a) > path_depth(b); });
}

void take_back_layer_entry(const std::filesystem::path& root, const RepoPath& path, LayerEntryKind kind) {
  // The path is resolved again at removal time, because a directory on the way may have become a
  // symbolic link since the record was taken.
  auto target = unlinked_target(root, path);
  IoResult<void> removed;
  if (!target) {
    removed = std::unexpected(std::move(target.error()));
  } else if (kind == LayerEntryKind::Link) {
    removed = remove_entry_forced_blocking(*target);  // the linked repository's files, written by the same call
  } else {
    removed = remove_path_forced_blocking(*target);
  }
  if (!removed) {
    VESK_LOG_WARN(kLayerWriteUndoTarget, "Failed to take back layer file {}: {}", path.text(), removed.error().text());
  }
}

// Removes `directory` when it is empty; one that still holds something stays without a report.
void take_back_layer_directory(const std::filesystem::path& root, const RepoPath& directory) {
  auto target = unlinked_target(root, directory);
  if (!target) return;
  auto removed = remove_path_forced_blocking(*target);
  if (!removed) {
    VESK_LOG_DEBUG(kLayerWriteUndoTarget, "Skip non-empty or unremovable layer directory {}: {}", directory.text(),
                   removed.error().text());
  }
}

void undo_layer_write_blocking(const LayerWriteRecord& record) {
  std::vector<RepoPath> directories;
  for (const LayerTreeEntry& entry : record.free) {
    if (entry.kind == LayerEntryKind::Directory) {
      directories.push_back(entry.path);
    } else {
      take_back_layer_entry(record.root, entry.path, entry.kind);
    }
  }
  sort_layer_paths_deepest_first(directories);
  // The missing parents go last without another sort: they lie at or above the layer's directory
  // and are already deepest first. For target a/b with a free directory a/b/x, the order is a/b/x,
  // a/b, a.
  directories.insert(directories.end(), record.missing_directories.begin(), record.missing_directories.end());
  for (const RepoPath& directory : directories) take_back_layer_directory(record.root, directory);
}

}  // namespace

asio::awaitable<LayerResult<LayerWriteRecord>> record_layer_write_start(RepositoryRef layer, LayerSource source,
                                                                        RepoPath target_path) {
  const std::optional<std::filesystem::path>& root = layer->working_tree_root();
  if (!root) {
    co_return std::unexpected(error_set::new_traced<LayerError>(
        error_set::InvalidArguments{"repository context has no working-tree path"}));
  }
  auto walking = collect_layer_tree_entries(std::move(source.state), repository_states(layer), source.node, target_path);
  VESK_CO_TRY(entries, co_await std::move(walking));
  // Capturing by reference works because this coroutine stays suspended, with its locals alive,
  // until the blocking call has finished.
  auto looking = [&root, &target_path, &entries] {
    LayerWriteRecord record{*root, {}, {}, missing_layer_parents(*root, target_path)};
    for (LayerTreeEntry& entry : entries) {
      (layer_path_occupied(*root, entry.path) ? record.present : record.free).push_back(std::move(entry));
    }
    return record;
  };
  co_return co_await base::run_blocking(std::move(looking));
}

asio::awaitable<void> undo_layer_write(LayerWriteRecord record) {
  auto undoing = [&record] { undo_layer_write_blocking(record); };
  co_await base::run_blocking(std::move(undoing));
}

}  // namespace vesk::revision

/*
 * Takes one layer out of the working tree and out of the layer config. The checks come first: the
 * target, the config entry, the layer's state at its recorded revision and the local modifications
 * compared with it. Only then are files deleted on a blocking worker, after which the config is
 * saved and the event sent. Deletion is best effort: a file or directory that cannot be removed is
 * logged and the removal goes on. The config entry goes after the files, so an error before the
 * save leaves the layer listed.
 */
#include "revision/layer/layer_remove.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/call_event.h"
#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "revision/config/layer_config_file.h"
#include "revision/config/layer_target.h"
#include "revision/content/state_content_access.h"
#include "revision/layer/layer_local_changes.h"
#include "revision/path/repository_directory.h"
#include "revision/path/resolve.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"
#include "revision/util/fs.h"
#include "revision/util/unlinked_target.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::LayerError;

constexpr std::string_view kLayerRemoveTarget = "vesk_revision::layer";

// Hands back a copy of the path, so callers need not hold on to the repository context for it; a
// context without a working tree is an error, since there would be nothing to delete from.
LayerResult<std::filesystem::path> remove_tree_root(const RepositoryContext& repository) {
  if (repository.working_tree_root()) return *repository.working_tree_root();
  return std::unexpected(error_set::new_traced<LayerError>(
      error_set::InvalidArguments{"repository context has no working-tree path"}));
}

error_set::Traced<LayerError> root_purge_refused() {
  return error_set::new_traced<LayerError>(error_set::InvalidArguments{
      "The layer at the working-tree root cannot be purged: that would delete the whole working tree; remove it "
      "without purge to delete only its own files"});
}

// The layer's side of the comparison. The node id has meaning only inside this state, so the two
// travel together with the repository access needed to read them.
struct RemovedLayerSource {
  StateRef state;
  StateRepositoryRef states;
  NodeId node = kNoNode;
};

// Opens the state at the revision recorded in the config entry, not at the newest one of the
// branch, because that is what the files on disk are compared with. The layer is taken by
// reference and must outlive the awaited call; remove_layer keeps it in its own frame.
asio::awaitable<LayerResult<RemovedLayerSource>> open_removed_layer_source(RepositoryRef repository, const Layer& layer) {
  RepositoryRef source = co_await connect_layer_repository_remote(std::move(repository), layer.repository);
  StateRepositoryRef states = repository_states(source);
  auto loading = co_await deserialize_state(layer.current, *states);
  VESK_CO_TRY(state, forward<LayerError>(std::move(loading), "Failed to deserialize layer state"));
  auto source_path = forward_with<LayerError>(repo_path_from_relative(layer.source_path),
                                              [&] { return "Invalid layer source path " + layer.source_path; });
  if (!source_path) co_return std::unexpected(std::move(source_path.error()));
  auto finding = co_await find_node_link(state, *states, source_path->text());
  VESK_CO_TRY(found, forward<LayerError>(std::move(finding), "Failed to locate layer source node"));
  // The lookup can succeed and still find nothing, which shows as kNoNode; without this check the
  // collecting step would start from a node that does not exist.
  if (found.node == kNoNode) {
    co_return std::unexpected(error_set::add_context(
        error_set::new_traced<LayerError>(error_set::InvalidPath{layer.source_path}), "Failed to locate layer source node"));
  }
  co_return RemovedLayerSource{std::move(state), std::move(states), found.node};
}

// Removes the entry at `path` below `root` with `remove` unless it is reached through a symbolic link.
IoResult<void> remove_unlinked(const std::filesystem::path& root, const RepoPath& path,
                               IoResult<void> (*remove)(const std::filesystem::path&)) {
  auto absolute = unlinked_target(root, path);
  if (!absolute) return std::unexpected(std::move(absolute.error()));
  return remove(*absolute);
}

// Deletes the layer's directory with everything in it, also files the layer never brought. Callers
// must have refused the working-tree root beforehand, as nothing here checks for it.
void purge_layer_directory(const std::filesystem::path& root, const RepoPath& target) {
  const std::filesystem::path directory = join_repo_path(root, target);
  struct stat metadata {};
  // A directory that cannot be found needs no purge, so this returns without a warning and the
  // config entry can still be dropped.
  if (::stat(directory.c_str(), &metadata) != 0) return;
  auto removed = remove_unlinked(root, target, remove_entry_forced_blocking);
  if (!removed) VESK_LOG_WARN(kLayerRemoveTarget, "Failed to purge layer root {}: {}", directory.native(), removed.error().text());
}

// Depth of a slash-separated path, used only to order directories: "a" gives 1 and "a/b/c" gives
// 3. An empty string also gives 1.
size_t component_count(const std::string& path) { return 1 + std::count(path.begin(), path.end(), '/'); }

// Removes `directory` when it is empty; a missing one is passed over silently.
void remove_if_empty(const std::filesystem::path& directory, std::string_view message) {
  std::error_code error;
  // This call does not delete a directory that still has content but sets an error instead, which
  // is what keeps the user's own files in place.
  std::filesystem::remove(directory, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    VESK_LOG_DEBUG(kLayerRemoveTarget, "{} {}: {}", message, directory.native(), error.message());
  }
}

// The layer's own files, then its directories deepest first, then its root, each when empty.
void delete_layer_files(const std::filesystem::path& root, const LayerLocalChanges& changes,
                        const std::filesystem::path& layer_directory, bool has_target) {
  for (const std::string& file : changes.files) {
    // A path inside the repository directory is skipped even when the layer lists it, so removing
    // a layer cannot damage the repository's own data.
    if (lies_in_repository_directory(repo_path_from_str(file))) continue;
    auto removed = remove_unlinked(root, repo_path_from_str(file), remove_path_forced_blocking);
    if (!removed) VESK_LOG_WARN(kLayerRemoveTarget, "Failed to remove layer file {}: {}", file, removed.error().text());
  }
  std::vector<std::string> directories = changes.directories;
  // A parent can only be empty once its children are gone. For "a", "a/b/c" and "a/b" the counts
  // are 1, 3 and 2, so the order becomes "a/b/c", "a/b", "a".
  std::stable_sort(directories.begin(), directories.end(), [](const std::string& a, const std::string& b) {
    return component_count(a) > component_count(b);
  });
  for (const std::string& directory : directories) {
    if (lies_in_repository_directory(repo_path_from_str(directory))) continue;
    remove_if_empty(root / directory, "Skip non-empty or unremovable layer directory");
  }
  // The layer's root comes last because the directories above lie below it. For a layer at the
  // working-tree root has_target is false and the root stays, even when it is empty by now.
  if (has_target) remove_if_empty(layer_directory, "Skip non-empty or unremovable layer root");
}

struct RemovedLayerTexts {
  std::string target_path;
  std::string source_path;
};

// Builds the event from the copied layer entry and the collected changes, so the counts tell what
// the comparison found, not how many deletions succeeded.
void send_layer_removed(const Layer& layer, const LayerLocalChanges& changes, bool purge) {
  // The event data holds raw pointers to text, so the strings are put in a shared block first and
  // the pointers taken from there. Moving the shared pointer into the send call does not move the
  // strings, so the pointers stay valid as long as the block is held.
  auto texts = std::make_shared<const RemovedLayerTexts>(RemovedLayerTexts{layer.target_path, layer.source_path});
  VeskLayerRemoveEventData data{};
  data.target_path = VeskCString{texts->target_path.c_str(), texts->target_path.size()};
  std::memcpy(data.repository, layer.repository.bytes.data(), sizeof data.repository);
  data.source_path = VeskCString{texts->source_path.c_str(), texts->source_path.size()};
  std::memcpy(data.current, layer.current.bytes.data(), sizeof data.current);
  // Can be 1 only for a forced removal, since modifications without force have already ended the
  // call.
  data.discarded = changes.modifications.empty() ? 0 : 1;
  data.purge = purge ? 1 : 0;
  data.file_count = changes.files.size();
  data.directory_count = changes.directories.size();
  data.discarded_count = changes.modifications.size();
  base::send_call_event_data(VESK_EVENT_LAYER_REMOVE, data, std::move(texts));
}

}  // namespace

// With a repository given, the first entry that matches both values is returned at once. Without
// one the whole list is scanned, because a second match must be noticed: with two layers at "lib"
// the second hit gives the error, while naming the second one's repository returns its index.
LayerResult<size_t> find_layer_index(std::span<const Layer> layers, std::string_view target_path,
                                     const base::Id16& repository) {
  const bool by_repository = repository != base::Id16{};
  std::optional<size_t> found;
  for (size_t i = 0; i < layers.size(); ++i) {
    if (layers[i].target_path != target_path) continue;
    if (by_repository && layers[i].repository != repository) continue;
    if (found) {
      return std::unexpected(error_set::new_traced<LayerError>(error_set::InvalidArguments{fmt::format(
          "Multiple layers configured at '{}', specify a source repository to disambiguate", target_path)}));
    }
    if (by_repository) return i;
    found = i;
  }
  if (!found) return std::unexpected(error_set::new_traced<LayerError>(error_set::LayerNotFound{}));
  return *found;
}

asio::awaitable<LayerResult<void>> remove_layer(RepositoryRef repository, LayerRemoveRequest request) {
  // Refused before anything is read or deleted: the repository directory is never a layer's, and
  // the directory a purge deletes whole is never the working tree.
  VESK_CO_TRY_VOID(check_layer_target(request.target_path.text()));
  if (request.purge && request.target_path.is_root()) co_return std::unexpected(root_purge_refused());
  auto root = remove_tree_root(*repository);
  if (!root) co_return std::unexpected(std::move(root.error()));
  std::filesystem::path config_path = co_await layer_config_path(*root);
  auto loading = co_await load_layer_config(config_path);
  VESK_CO_TRY(config, std::move(loading));
  const std::string target(request.target_path.text());
  VESK_CO_TRY(index, find_layer_index(config.layers, target, request.repository));
  // A copy, not a reference: the entry is erased and the config moved away below, while the event
  // still needs its values.
  const Layer layer = config.layers[index];

  auto opening = co_await open_removed_layer_source(repository, layer);
  VESK_CO_TRY(source, std::move(opening));
  auto reading_host = HostPaths::load(repository, std::vector<StateRef>());
  auto read_host = co_await std::move(reading_host);
  VESK_CO_TRY(host, forward<LayerError>(std::move(read_host), "Failed to read the host repository's paths"));
  auto collecting = co_await collect_layer_local_changes(repository, source.state, source.states, source.node,
                                                         request.target_path, std::move(host));
  VESK_CO_TRY(changes, std::move(collecting));
  // The last point at which the call can refuse with the working tree untouched. Purge alone does
  // not get past it; only force does.
  if (!changes.modifications.empty() && !request.force) {
    VESK_LOG_WARN(kLayerRemoveTarget, "Layer at '{}' has locally modified files (use --force to discard): {}", target,
                  fmt::join(changes.modifications, ", "));
    co_return std::unexpected(error_set::new_traced<LayerError>(error_set::LocalModifications{}));
  }

  const std::filesystem::path layer_directory = join_repo_path(*root, request.target_path);
  const std::filesystem::path tree = *root;
  const bool purge = request.purge;
  // Capturing by reference works because this coroutine stays suspended, with its locals alive,
  // until the blocking work has finished.
  auto deleting = [&] {
    if (purge) {
      purge_layer_directory(tree, request.target_path);
    } else {
      delete_layer_files(tree, changes, layer_directory, !target.empty());
    }
  };
  co_await base::run_blocking(std::move(deleting));
  // The index is still right because the config has not been changed since the lookup. The config
  // is moved into the save next and must not be used after that.
  config.layers.erase(config.layers.begin() + static_cast<std::ptrdiff_t>(index));
  auto saving = co_await save_layer_config(config_path, std::move(config));
  VESK_CO_TRY_VOID(std::move(saving));
  // Sent only once the config is saved, so a listener never hears of a removal whose entry is
  // still on disk because the save failed.
  send_layer_removed(layer, changes, purge);
  co_return LayerResult<void>{};
}

}  // namespace vesk::revision

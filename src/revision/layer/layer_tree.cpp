/*
 * Resolves a layer's source directory in a revision, writes its tree into the working tree, and
 * can take such a write back. To be able to undo, record_layer_write_start has to run before
 * write_layer_tree, as it notes which paths are still free and which parent directories are
 * missing. undo_layer_write then removes only what that record lists as free or missing, so
 * anything that was there before stays. The disk work done directly here goes through
 * run_blocking, while states are read in the coroutines.
 */
#include "revision/layer/layer_tree.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/log/log.h"
#include "base/types/typed_bytes.h"
#include "base/runtime/blocking.h"
#include "error_set/convert.h"
#include "revision/clone/clone_tree.h"
#include "revision/content/state_content_access.h"
#include "revision/node/node_flags.h"
#include "revision/path/node_name_join.h"
#include "revision/state/node_child_iterators.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"
#include "revision/util/fs.h"
#include "revision/util/unlinked_target.h"

namespace vesk::revision {
namespace {

using error_set::LayerError;

constexpr std::string_view kLayerTreeTarget = "vesk_revision::layer";
constexpr std::string_view kLayerTreeFailedState = "Failed deserializing state";

// Creates missing parents too, which is why the write record lists each missing parent and not
// just the layer's own directory. A directory that already exists is no error.
asio::awaitable<LayerResult<void>> make_target_directory(std::filesystem::path directory) {
  auto making = [directory = std::move(directory)]() -> LayerResult<void> {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (!error) return {};
    return std::unexpected(error_set::add_context(
        error_set::internal_from_text<LayerError>(fmt::format("{}: {}", directory.native(), error.message())),
        "Failed to create the target directory for layer"));
  };
  co_return co_await base::run_blocking(std::move(making));
}

constexpr std::string_view kLayerChildren = "Failed to iterate layer state children";

// The File flag decides first: a node with both File and Link counts as a file, one with Link
// alone as a link, and one with neither as a directory.
LayerEntryKind layer_entry_kind(const Node& node) {
  if ((node.flags & node_flags::Link) != 0 && (node.flags & node_flags::File) == 0) return LayerEntryKind::Link;
  if ((node.flags & node_flags::File) != 0) return LayerEntryKind::File;
  return LayerEntryKind::Directory;
}

// Walks depth first and lists a directory before its content, for example "a", "a/x", "b". The
// start directory itself is not listed. On an error the list is left partly filled, so callers
// must not use it then.
asio::awaitable<LayerResult<void>> walk_layer_entries(StateRef state, StateRepositoryRef states, NodeId directory,
                                                      RepoPath directory_path, std::vector<LayerTreeEntry>& entries) {
  auto creating = co_await StateNodeChildrenWithNameIterator::create(state, states, directory);
  VESK_CO_TRY(children, forward<LayerError>(std::move(creating), kLayerChildren));
  for (;;) {
    auto stepping = co_await children.next();
    VESK_CO_TRY(child, forward<LayerError>(std::move(stepping), kLayerChildren));
    if (!child) break;
    VESK_CO_TRY(path, forward<LayerError>(checked_child_path(directory_path, child->name, child->id), kLayerChildren));
    const LayerEntryKind kind = layer_entry_kind(child->node);
    const NodeId id = child->id;
    // The path is copied into the list here because it is moved into the recursive walk below.
    entries.push_back(LayerTreeEntry{path, child->node, kind});
    // Files have no children, and a link is recorded as one entry without descending. Undo must
    // therefore remove a link with all its content, as its files appear nowhere in the list.
    if (kind != LayerEntryKind::Directory) continue;
    auto walking = walk_layer_entries(state, states, id, std::move(path), entries);
    VESK_CO_TRY_VOID(co_await std::move(walking));
  }
  co_return LayerResult<void>{};
}

bool layer_path_occupied(const std::filesystem::path& root, const RepoPath& path) {
  struct stat metadata {};
  // lstat looks at the entry itself, so a symbolic link whose target is missing still counts as
  // occupied and will not be taken for something the layer wrote.
  return ::lstat(join_repo_path(root, path).c_str(), &metadata) == 0;
}

// The layer's directory and those of its parents that do not exist yet, deepest first.
std::vector<RepoPath> missing_layer_parents(const std::filesystem::path& root, const RepoPath& target_path) {
  std::vector<RepoPath> missing;
  // Climbs from the target until something exists. For "a/b/c" with only "a" on disk the result is
  // "a/b/c", "a/b". The working-tree root is never part of it.
  for (RepoPath path = target_path; !path.is_root(); parent_view(path)) {
    if (layer_path_occupied(root, path)) break;
    missing.push_back(path);
  }
  return missing;
}

void sort_layer_paths_deepest_first(std::vector<RepoPath>& paths) {
  std::stable_sort(paths.begin(), paths.end(),
                   [](const RepoPath& a, const RepoPath& b) { return path_depth(a) > path_depth(b); });
}

// Removes one file or link written by the layer. A failure is logged and not returned, so that one
// stuck entry does not keep the rest from being taken back.
void take_back_layer_entry(const std::filesystem::path& root, const RepoPath& path, LayerEntryKind kind) {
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
    VESK_LOG_WARN(kLayerTreeTarget, "Failed to take back layer file {}: {}", path.text(), removed.error().text());
  }
}

// Removes `directory` when it is empty; one that still holds something stays without a report.
void take_back_layer_directory(const std::filesystem::path& root, const RepoPath& directory) {
  auto target = unlinked_target(root, directory);
  if (!target) return;
  auto removed = remove_path_forced_blocking(*target);
  if (!removed) {
    VESK_LOG_DEBUG(kLayerTreeTarget, "Skip non-empty or unremovable layer directory {}: {}", directory.text(),
                   removed.error().text());
  }
}

// Works from the free entries only; the present ones are deliberately not touched. Files and links
// go first, since their directories can be removed only once they are empty.
void undo_layer_write_blocking(const LayerWriteRecord& record) {
  std::vector<RepoPath> directories;
  for (const LayerTreeEntry& entry : record.free) {
    if (entry.kind == LayerEntryKind::Directory) {
      directories.push_back(entry.path);
    } else {
      take_back_layer_entry(record.root, entry.path, entry.kind);
    }
  }
  // The walk lists parents before children, so the order has to be turned round before removing.
  sort_layer_paths_deepest_first(directories);
  // These are the target and its parents, already deepest first, and they lie above all entries,
  // so they go at the end. If "a" was missing for target "a/b" with file "a/b/d/f", the order is
  // "a/b/d/f", "a/b/d", "a/b", "a".
  directories.insert(directories.end(), record.missing_directories.begin(), record.missing_directories.end());
  for (const RepoPath& directory : directories) take_back_layer_directory(record.root, directory);
}

}  // namespace

// Finds the directory that a layer will show and returns it with its state. The checks build on
// each other: the node must exist, belong to this repository, and only then is it read to see
// whether it is a directory.
asio::awaitable<LayerResult<LayerSource>> open_layer_source(const RepositoryRef& layer, const base::Address& revision,
                                                            const RepoPath& source_path) {
  VESK_LOG_DEBUG(kLayerTreeTarget, "Load layer revision state {}", base::address32_to_hex_string(revision));
  const StateRepositoryRef states = repository_states(layer);
  auto loading = co_await deserialize_state(revision, *states);
  VESK_CO_TRY(state, forward<LayerError>(std::move(loading), kLayerTreeFailedState));
  const std::string source(source_path.text());
  VESK_LOG_DEBUG(kLayerTreeTarget, "Find layer revision source node for {}", source);
  auto finding = co_await find_node_link(state, *states, source);
  VESK_CO_TRY(found, forward_with<LayerError>(std::move(finding), [&] { return fmt::format("Invalid path {}", source); }));
  VESK_LOG_DEBUG(kLayerTreeTarget, "Layer revision source node is NodeLink {{ node: {}, repository_id: {}, state: {} }}",
                 found.node, base::id16_to_hex_string(found.repository_id),
                 base::address32_to_hex_string(found.state_address));
  if (found.node == kNoNode) {
    co_return std::unexpected(error_set::internal_from_text<LayerError>(fmt::format("Invalid path {}", source)));
  }
  // Has to come before the read below, which looks the node up in this repository's state. A node
  // id found in a linked repository would point at something unrelated there.
  if (found.repository_id != layer->repository_id()) {
    co_return std::unexpected(error_set::internal_from_text<LayerError>(
        "Layer path is in a linked repository itself, create the layer using the target repository directly"));
  }
  auto reading = co_await read_node_in_state(state, *states, found.node);
  VESK_CO_TRY(node, forward<LayerError>(std::move(reading), kLayerTreeFailedState));
  if ((node.flags & (node_flags::File | node_flags::Link)) != 0) {
    co_return std::unexpected(
        error_set::internal_from_text<LayerError>("Layer target path must be a directory in the layer repository"));
  }
  co_return LayerSource{std::move(state), found.node};
}

// Creates the target directory and clones the source tree into it. A failed clone may leave some
// files behind; nothing is taken back here, that is up to the caller with its write record.
asio::awaitable<LayerResult<void>> write_layer_tree(LayerTreeWrite write) {
  const std::optional<std::filesystem::path>& root = write.layer->working_tree_root();
  if (!root) {
    co_return std::unexpected(error_set::new_traced<LayerError>(
        error_set::InvalidArguments{"repository context has no working-tree path"}));
  }
  // The root is reached through the layer reference, and the target path is needed here too, so
  // this must run before both are moved into the clone request.
  VESK_CO_TRY_VOID(co_await make_target_directory(join_repo_path(*root, write.target_path)));
  CloneTreeRequest clone{std::move(write.layer), std::move(write.source.state), write.source.node,
                         std::move(write.source_path), std::move(write.target_path), std::move(write.pass),
                         write.settings};
  auto cloning = co_await clone_linked_repository_tree(std::move(clone));
  co_return forward<LayerError>(std::move(cloning), "Failed cloning target layer");
}

// Lists the paths as they will be in the working tree: a source child "x.c" with the target
// "ext/lib" becomes "ext/lib/x.c". An empty source directory gives an empty list.
asio::awaitable<LayerResult<std::vector<LayerTreeEntry>>> collect_layer_tree_entries(StateRef state,
                                                                                    StateRepositoryRef states,
                                                                                    NodeId source_node,
                                                                                    RepoPath target_path) {
  std::vector<LayerTreeEntry> entries;
  auto walking = walk_layer_entries(std::move(state), std::move(states), source_node, std::move(target_path), entries);
  VESK_CO_TRY_VOID(co_await std::move(walking));
  co_return entries;
}

// Must be called before anything is written, including the target directory. Afterwards the
// layer's own files would count as present and undo would leave them.
asio::awaitable<LayerResult<LayerWriteRecord>> record_layer_write_start(RepositoryRef layer, LayerSource source,
                                                                        RepoPath target_path) {
  const std::optional<std::filesystem::path>& root = layer->working_tree_root();
  if (!root) {
    co_return std::unexpected(error_set::new_traced<LayerError>(
        error_set::InvalidArguments{"repository context has no working-tree path"}));
  }
  // The target path is copied, not moved, because the search for missing parents below needs it
  // again.
  auto walking = collect_layer_tree_entries(std::move(source.state), repository_states(layer), source.node, target_path);
  VESK_CO_TRY(entries, co_await std::move(walking));
  auto looking = [&root, &target_path, &entries] {
    LayerWriteRecord record{*root, {}, {}, missing_layer_parents(*root, target_path)};
    // Sorts each entry by whether its path is taken now. If "README" exists and "docs" does not,
    // "README" goes to present and survives an undo, while "docs" goes to free and may be removed.
    for (LayerTreeEntry& entry : entries) {
      (layer_path_occupied(*root, entry.path) ? record.present : record.free).push_back(std::move(entry));
    }
    return record;
  };
  co_return co_await base::run_blocking(std::move(looking));
}

// Owns the record for the whole blocking run, so the closure can refer to it. There is no result
// to check: whatever could not be taken back is at most logged.
asio::awaitable<void> undo_layer_write(LayerWriteRecord record) {
  auto undoing = [&record] { undo_layer_write_blocking(record); };
  co_await base::run_blocking(std::move(undoing));
}

}  // namespace vesk::revision

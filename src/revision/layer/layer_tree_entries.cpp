/*
 * Walks a layer's source directory depth first and returns one flat list of entries whose paths
 * are already those of the working tree. The recursive helper lists one directory, appends each
 * child to a vector that all levels share and then descends into the child if it is a directory.
 * Because a directory is appended before the walk enters it, a caller can create things in list
 * order and remove them in reverse. The first failure at any depth ends the walk, and the partial
 * list is dropped.
 */
#include "revision/layer/layer_tree_entries.h"

#include <string_view>
#include <utility>

#include "error_set/convert.h"
#include "revision/node/node_flags.h"
#include "revision/path/node_name_join.h"
#include "revision/state/node_child_iterators.h"

namespace vesk::revision {
namespace {

using error_set::LayerError;

constexpr std::string_view kLayerChildren = "Failed to iterate layer state children";

LayerEntryKind layer_entry_kind(const Node& node) {
  // The File bit wins: a node with both Link and File set counts as a file, and a node with
  // neither is a directory.
  if ((node.flags & node_flags::Link) != 0 && (node.flags & node_flags::File) == 0) return LayerEntryKind::Link;
  if ((node.flags & node_flags::File) != 0) return LayerEntryKind::File;
  return LayerEntryKind::Directory;
}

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
    // The path is copied here because the walk below may still move it into the next level as that
    // level's directory path.
    entries.push_back(LayerTreeEntry{path, child->node, kind});
    // A link is listed as one entry and not entered, so what lies behind it does not appear in the
    // list.
    if (kind != LayerEntryKind::Directory) continue;
    auto walking = walk_layer_entries(state, states, id, std::move(path), entries);
    VESK_CO_TRY_VOID(co_await std::move(walking));
  }
  co_return LayerResult<void>{};
}

}  // namespace

asio::awaitable<LayerResult<std::vector<LayerTreeEntry>>> collect_layer_tree_entries(StateRef state,
                                                                                    StateRepositoryRef states,
                                                                                    NodeId source_node,
                                                                                    RepoPath target_path) {
  std::vector<LayerTreeEntry> entries;
  auto walking = walk_layer_entries(std::move(state), std::move(states), source_node, std::move(target_path), entries);
  VESK_CO_TRY_VOID(co_await std::move(walking));
  co_return entries;
}

}  // namespace vesk::revision

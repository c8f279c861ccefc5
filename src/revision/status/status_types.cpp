/*
 * Tallies change actions for the run's summary and maps an asked path onto a layer's mount by
 * cutting off the mount prefix.
 */
#include "revision/status/status_types.h"

namespace vesk::revision {

void StatusSummary::count(NodeChangeAction action) {
  switch (action) {
    // Keep counts as modified.
    case NodeChangeAction::Keep: modified.fetch_add(1, std::memory_order_relaxed); break;
    case NodeChangeAction::Add: added.fetch_add(1, std::memory_order_relaxed); break;
    case NodeChangeAction::Delete: deleted.fetch_add(1, std::memory_order_relaxed); break;
    case NodeChangeAction::Move: moved.fetch_add(1, std::memory_order_relaxed); break;
    case NodeChangeAction::Copy: copied.fetch_add(1, std::memory_order_relaxed); break;
  }
}

std::optional<LayerPaths> layer_paths_for(const StatusPath& path, const Layer& layer) {
  const std::string_view target = layer.target_path;
  std::string_view effective = target;
  if (path && !path->is_root()) {
    // An absent or root path skips this test, so it covers the whole layer.
    if (!paths_overlap(path->text(), target)) return std::nullopt;
    effective = path->text();
  }
  std::string_view rest;
  // With target `libs/a`, path `libs/a/src` leaves `src`; path `libs` is shorter, leaves nothing,
  // and so covers the whole layer.
  if (effective.size() > target.size()) {
    rest = effective.substr(target.size());
    if (!target.empty() && rest.starts_with('/')) rest.remove_prefix(1);
  }
  return LayerPaths{repo_path_from_parts(layer.source_path, rest),
                    repo_path_from_parts(layer.target_path, rest)};
}

}  // namespace vesk::revision

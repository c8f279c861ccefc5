#include "revision/layer/layer_path_match.h"

namespace vesk::revision {
namespace {

// Whether `inner` lies strictly below `outer`: `outer` followed by "/".
bool lies_below(std::string_view inner, std::string_view outer) {
  return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/';
}

}  // namespace

LayerPathMatch match_layer_path(std::string_view path, const std::vector<std::string>& targets) {
  if (path.empty()) {
    // A layer at the working-tree root shares every directory with this repository; which of the
    // files there are the layer's is not known, so the root's walk stays this repository's alone
    // rather than staging this repository's files into the layer.
    ContainsLayers all;
    for (size_t i = 0; i < targets.size(); ++i) {
      if (!targets[i].empty()) all.indexes.push_back(i);
    }
    if (all.indexes.empty()) return NoLayer{};
    return all;
  }
  for (size_t i = 0; i < targets.size(); ++i) {
    const std::string& target = targets[i];
    if (target.empty()) continue;
    if (path == target) return InLayer{i, std::string()};
    if (lies_below(path, target)) return InLayer{i, std::string(path.substr(target.size() + 1))};
  }
  ContainsLayers inside;
  for (size_t i = 0; i < targets.size(); ++i) {
    if (!targets[i].empty() && lies_below(targets[i], path)) inside.indexes.push_back(i);
  }
  if (!inside.indexes.empty()) return inside;
  return NoLayer{};
}

}  // namespace vesk::revision

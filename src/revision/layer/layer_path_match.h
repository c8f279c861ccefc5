// Which layer a repository path of this working tree belongs to: a path inside a layer's target
// directory is that layer's, a path above target directories contains those layers, any other path
// is this repository's alone. Pure; byte-wise and case-sensitive on the path as written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk::revision {

struct InLayer {
  size_t index = 0;
  std::string relative;  // below the target directory; empty for the target directory itself
  friend bool operator==(const InLayer&, const InLayer&) = default;
};

struct ContainsLayers {
  std::vector<size_t> indexes;  // in configuration order
  friend bool operator==(const ContainsLayers&, const ContainsLayers&) = default;
};

struct NoLayer {
  friend bool operator==(const NoLayer&, const NoLayer&) = default;
};

using LayerPathMatch = std::variant<InLayer, ContainsLayers, NoLayer>;

// `path` against the layers' target directories `targets` (configuration order; empty targets are
// skipped: a layer at the root takes no path). The root contains every other layer; the first target
// the path lies in wins.
LayerPathMatch match_layer_path(std::string_view path, const std::vector<std::string>& targets);

}  // namespace vesk::revision

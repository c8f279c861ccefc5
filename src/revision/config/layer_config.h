// The layers of a repository as its `layer.toml` records them: each layer shows a directory of
// another repository (its source) at a directory of this working tree. Plain values; the debug
// text functions are pure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/types/typed_bytes.h"

namespace vesk::revision {

struct Layer {
  std::string target_path;              // the layer's directory in this working tree
  std::string source_path;              // the directory of the source repository it shows
  base::Id16 repository{};              // the source repository
  std::optional<std::string> metadata;  // revision metadata key linking the two histories
  base::Address current{};              // the source revision the layer's files are at
  base::Address staged{};               // the source repository's staged state; zero: none
  friend bool operator==(const Layer&, const Layer&) = default;
};

// The whole of `layer.toml`. Lookups take the first matching layer, so the order matters.
struct LayerConfig {
  std::vector<Layer> layers;
  friend bool operator==(const LayerConfig&, const LayerConfig&) = default;
};

// "Layer { target_path: \"a\", source_path: \"b\", repository: <32 hex>, metadata: None, current:
// <64 hex>, staged: <64 hex> }" and "LayerConfig { layers: [...] }".
void append_layer_debug(std::string& out, const Layer& layer);
void append_layer_config_debug(std::string& out, const LayerConfig& config);
std::string layer_config_debug_text(const LayerConfig& config);

}  // namespace vesk::revision

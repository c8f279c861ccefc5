// Staging inside the layers of a working tree: a path below a layer's target directory belongs to
// the layer's source repository, so it is staged there, relative to the layer's source directory,
// and at the end the layer's staged state is stored and its address recorded in `layer.toml`. The
// file stage operation drives these steps; the staging tasks themselves are its own.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/config/layer_config.h"
#include "revision/stage/stage_target.h"

namespace vesk::revision {

// One configured layer, opened: its record, its repository and its current and staged states (the
// current one when nothing is staged), with the staged address as loaded.
struct ResolvedLayer {
  Layer layer;
  StageTarget target;  // the layer repository and its staged state
  StateRef current;
  base::Address loaded_staged{};
};

// The layers of `repository` in configuration order; none when `layer.toml` cannot be read. A layer
// whose states cannot be opened fails the whole call (`Internal`, "Failed to deserialize layer state").
asio::awaitable<StageResult<std::vector<ResolvedLayer>>> resolve_stage_layers(RepositoryRef repository);

// The layers' target directories, in the same order.
std::vector<std::string> stage_layer_targets(const std::vector<ResolvedLayer>& layers);

// What one staging task inside a layer is given.
struct LayerStageItem {
  std::filesystem::path root;  // the layer's target directory on disk
  RepoPath base_path;          // the layer's source directory in the layer repository
  RepoPath relative;           // the path to stage below it
  StageTarget target;
  NodeId start_node = kRootNode;  // the node of the source directory
};

// Prepares staging `relative` (empty: the whole layer) in `layer` for the working tree of `repository`.
asio::awaitable<StageResult<LayerStageItem>> prepare_layer_stage_item(const RepositoryContext& repository,
                                                                     const ResolvedLayer& layer,
                                                                     std::string relative);

// Stores the staged state of each layer of `touched` (indexes into `layers`, any order, duplicates
// allowed) in ascending order, records a new staged address in the layer configuration and reports
// it as event 106; the first failure ends the call and later layers are not stored.
asio::awaitable<StageResult<void>> store_stage_layers(RepositoryRef repository, const std::vector<ResolvedLayer>& layers,
                                                      std::vector<size_t> touched);

// Event 106: the staged state of `repository` stored at `address`.
void send_stage_stored_event(const base::Id16& repository, const base::Address& address);

}  // namespace vesk::revision

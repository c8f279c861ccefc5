// The layers' part of a revision sync: which revision of its source repository each layer of the
// working copy goes to with the sync's target, and bringing the layers there once the main working
// tree is at the target. Layers are handled one after another in the order of `layer.toml`, inside
// the sync's task; the caller holds the repository's write token.
#pragma once

#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/change/realize_checks.h"
#include "revision/config/layer_config.h"
#include "revision/layer/layer_path_match.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"
#include "revision/sync/sync_options.h"

namespace vesk::revision {

// One layer as `layer.toml` recorded it and the source revision the sync brings it to.
struct LayerSyncEntry {
  Layer layer;
  base::Address revision;
};

// The layers to bring along, in file order (layers without a revision on the branch left out), and
// the main revision the layers matched when that is not the working copy's current one.
struct LayerResolution {
  std::vector<LayerSyncEntry> layers;
  std::optional<base::Address> nearest_main_revision;
};

// The revision each layer of `layer.toml` goes to when the working copy goes to `target` on `branch`
// (the same branch id in every layer repository); `current` is the working copy's current state.
// Nothing without a branch or without a readable `layer.toml`; a layer without a revision on the
// branch is left out. A layer matched to a main revision other than the current one records it as
// the nearest main revision, and the next layer searches from there; layers that settle on two
// different ones fail with `Internal` "Layers have diverging matching main repository revisions".
// Nothing is written.
asio::awaitable<RealizeResult<LayerResolution>> resolve_layer_revisions(RepositoryRef repository,
                                                                        base::Address target, StateRef current,
                                                                        base::Id16 branch);

// The paths of the host repository `repository` that its layers leave alone: those of its current
// and staged states and of `moving_to` ("Failed to read the host repository's paths").
asio::awaitable<RealizeResult<HostPaths>> load_host_paths(RepositoryRef repository, std::vector<StateRef> moving_to);

// Writes one layer's files at its revision below its path, leaving the paths `host` holds, and then
// records that revision as the layer's current one in `layer.toml` (its staged address stays); a dry
// run records nothing. A failure may leave part of the files written and the layer's record as it was.
asio::awaitable<RealizeResult<void>> sync_layer(const LayerSyncEntry& entry, const RepositoryRef& repository,
                                                const SyncOptions& options, const HostPaths& host);

// Writes each layer's files at its revision below its path and then records that revision as the
// layer's current one in `layer.toml` (its staged address stays). What the host holds before the
// sync and in `host_target`, the state the sync brings it to, stays the host's. The first failure
// ends the run: the layers before it keep their new revision, the ones after it are not touched. A
// dry run records nothing.
asio::awaitable<RealizeResult<void>> sync_layers(std::vector<LayerSyncEntry> layers, RepositoryRef repository,
                                                 StateRef host_target, SyncOptions options);

}  // namespace vesk::revision

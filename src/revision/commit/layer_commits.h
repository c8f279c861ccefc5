// Committing layer repositories: after a repository commit, every layer whose source repository has
// a staged state other than its current one (or any staged state, under force) is committed in the
// layer configuration's order and recorded there as the layer's current revision; a layer-scoped
// commit does the same for the one layer it names. A layer repository's own branch head and anchors
// are left alone.
#pragma once

#include <filesystem>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/commit/commit_request.h"
#include "revision/commit/revision_metadata.h"
#include "revision/config/layer_config.h"

namespace vesk::revision {

struct LayerPlan {
  std::vector<Layer> layers;
  bool pending = false;  // some layer has a staged state other than its current one
};

// The configured layers; a configuration that cannot be read gives none.
asio::awaitable<LayerPlan> plan_layer_commits(RepositoryRef repository);

asio::awaitable<CommitResult<void>> commit_pending_layers(const CommitRequest& request, LayerPlan plan,
                                                          MetadataRef metadata);

// The layer-scoped commit of the layer at `request.layer`; the layer's new revision.
asio::awaitable<CommitResult<base::Address>> commit_one_layer(CommitRequest request, MetadataArrays arrays);

}  // namespace vesk::revision

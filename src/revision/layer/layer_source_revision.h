// Which revision of a layer's source repository (the layer repository) a layer shows: the newest
// revision of a branch there, weighing the local head against the server's, and the revision whose
// revision metadata matches the main repository's revision under the layer's metadata link (a
// revision metadata key whose value ties the two histories together). Layer add, branch switching
// in layers, cloning with layers and revision sync use them. Nothing here writes; runs inside the
// calling task and reads the search settings of the running call.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/layer/repository_layer_config.h"
#include "revision/state/state.h"

namespace vesk::revision {

// The head of `branch` in the layer repository: the local head and the server's head (the local one
// again when the layer repository has no connection); when both are known, the local head wins only
// when its revision number is higher (a head whose state cannot be loaded loses). Failures of the
// lookups are not reported; when neither head is known the result is `Internal` "Failed to find
// latest revision for layer branch".
asio::awaitable<LayerResult<base::Address>> find_layer_branch_latest_revision(RepositoryRef layer, base::Id16 branch);

// The pair (layer revision, main revision) that the layer shows for `main_state`. Without a
// `metadata_link` it is (`newest_layer_revision`, the address of `main_state`) and nothing is read.
// Otherwise the layer history from `newest_layer_revision` is searched, newest first and in batches,
// for a revision whose value under the link key equals, byte for byte, that of the main revision
// (with the call's `search_nearest`, also of its ancestors, the newest matching main revision
// winning). The call's `search_limit` (0: 1000) bounds the layer revisions loaded; reaching it, or
// the end of the layer history, without a match is `Internal` "Failed to find matching revision for
// link metadata". A searched revision without the link key fails the search (`FileNotFound`).
asio::awaitable<LayerResult<std::pair<base::Address /*layer revision*/, base::Address /*main revision*/>>>
resolve_layer_source_revision(base::Address newest_layer_revision, std::optional<std::string> metadata_link,
                              RepositoryRef main, RepositoryRef layer, StateRef main_state);

}  // namespace vesk::revision

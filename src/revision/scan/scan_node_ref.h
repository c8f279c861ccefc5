// Following a node reference from one side of a scan: the side itself when the reference lies in
// its repository and state, else the linked repository, reached through the side's server, with the
// referenced state opened. The scan needs the repository context of a linked side (its working-tree
// root, filters and stores), not only the state code's view of it, so the context is resolved too.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/scan/scan_types.h"
#include "revision/state/node_lookup.h"
#include "revision/state/node_ref.h"
#include "revision/state/state_error.h"

namespace vesk::revision {

// The handles that hold `ref`'s node; the node id stays the reference's. A reference without a node
// (-1), or with an all-zero repository id and the side's state address, names the side itself.
asio::awaitable<StateResult<ScanHandles>> resolve_scan_node_ref(NodeRef ref, const ScanHandles& side);

// The reference a link node stands for: its target node (`child`) in the state its address names.
NodeRef link_node_ref(const Node& link);

// The reference of a path lookup's result.
NodeRef node_ref_of(const NodeLink& link);

}  // namespace vesk::revision

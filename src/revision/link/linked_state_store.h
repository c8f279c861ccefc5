// Storing a linked repository's changed state for the host: the state is written as a staged state
// of the linked repository (revision number 0, parent the revision the link pointed at) and the
// host's link node is re-pointed at it. Staging and unstaging use it when a path inside a linked
// repository changed. Changes the host state in memory; the caller stores it.
#pragma once

#include <string_view>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/link/link_errors.h"
#include "revision/node/node_id.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

// The context of a linked state that cannot be stored, where the caller's step names none of its own.
inline constexpr std::string_view kLinkedStateStoreFailure = "Failed to serialize state";

struct LinkedStateChange {
  base::Id16 linked_id;
  StateRef linked_state;      // the changed state of the linked repository
  base::Address base;         // the revision the link pointed at
  StateRef host_state;
  NodeId link_node = kNoNode;
  base::Id16 branch;
  std::string_view store_failure = kLinkedStateStoreFailure;  // a text of static storage
};

// The linked state's new address, which the link now mounts.
asio::awaitable<LinkResult<base::Address>> store_linked_state(RepositoryRef host, LinkedStateChange change);

}  // namespace vesk::revision

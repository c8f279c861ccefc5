/*
 * Asks the repository's object store for the block's address first and starts a fetch only when it
 * is not held.
 */
#include "revision/state/block_prefetch.h"

#include <utility>

namespace vesk::revision {

asio::awaitable<void> prefetch_node_block(base::AddressWithId block, StateRepositoryRef repository) {
  const bool held = co_await repository->objects().contains(block.address);
  if (held) co_return;
  co_await repository->objects().fetch_into_local(block);
}

}  // namespace vesk::revision

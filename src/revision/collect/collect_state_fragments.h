// What a target revision state references in the content store that a base state does not account
// for: its new root objects, node blocks (with their name data), file-metadata blocks and the blobs
// they name, the content of its changed files, and the current branch's metadata. Push uploads
// exactly these. Reads both states and the stores only; the directory walk runs one task per
// changed directory pair inside the caller's execution context.
#pragma once

#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/collect/repository_objects.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

// Sorted, without repetitions; fragment lists come with their fragments. With `fragment_filter` an
// object the target adds that the store marks as fetched after a local miss is left out (its
// fragments are not): the server holds it already.
asio::awaitable<StateResult<std::vector<base::AddressWithId>>> collect_state_fragments(RepositoryRef repository,
                                                                                       StateRef base,
                                                                                       StateRef target,
                                                                                       bool fragment_filter);

// The file walk of the collection: the content of every file of `target` that the child of the same
// name in `base` does not hold already, directory by directory; a child whose address is unchanged
// is passed over with everything below it, and each changed directory is walked by a task of its own.
// The changed files' addresses with their fragments, unsorted. Every task a step starts is awaited,
// also after a failure; the step's first failure is its result, and a task that ended abnormally
// gives "Task failure" with its join error as the cause.
asio::awaitable<StateResult<std::vector<base::AddressWithId>>> collect_changed_file_addresses(
    StateRepositoryRef states, RepositoryObjectsRef objects, StateRef base, StateRef target, bool fragment_filter);

}  // namespace vesk::revision

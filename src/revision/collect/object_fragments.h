// The fragment addresses that make up one stored object: when the local store holds it as a
// fragment list, every fragment below it (nested lists included, each list examined by tasks of
// its own) and then the object itself. Runs as a task body of the state code. An object the store
// cannot answer for stands for itself; a fragment list the store holds but that cannot be read fails
// the call, so that no caller works from an incomplete set.
#pragma once

#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/collect/repository_objects.h"
#include "revision/state/state_error.h"

namespace vesk::revision {

// Nothing when nothing is listed. With `skip_flagged`, an object whose entry the store marks as
// fetched after a local miss (on a full match) is left out, though its fragments are not.
asio::awaitable<StateResult<std::optional<std::vector<base::AddressWithId>>>> collect_object_fragments(
    RepositoryObjectsRef repository, base::AddressWithId address, bool skip_flagged);

}  // namespace vesk::revision

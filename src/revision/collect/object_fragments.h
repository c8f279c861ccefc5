// The fragment addresses that make up one stored object: when the local store holds it as a
// fragment list, every fragment below it (nested lists included, each list examined by tasks of
// its own) and then the object itself. Runs as a task body of the state code; never fails: what
// cannot be read only shortens the list.
#pragma once

#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/collect/repository_objects.h"

namespace vesk::revision {

// Nothing when nothing is listed. With `skip_flagged`, an object whose entry the store marks as
// fetched after a local miss (on a full match) is left out, though its fragments are not.
asio::awaitable<std::optional<std::vector<base::AddressWithId>>> collect_object_fragments(
    RepositoryObjectsRef repository, base::AddressWithId address, bool skip_flagged);

}  // namespace vesk::revision

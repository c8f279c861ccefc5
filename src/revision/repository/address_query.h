// What a repository's stores know about one content address: the local content store's entry, its
// payload read back and checked, and the server's answer, each reported to the caller as one event
// (type 155). With recursion the fragments a fragment list names are queried the same way, each in a
// task of its own inside the running call's context; every query of one call shares one storage
// session. Reads only; safe from any task.
#pragma once

#include <cstdint>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

struct AddressQuery {
  base::AddressWithId address;
  bool local_only = false;  // the server is not asked
  bool recurse = false;     // fragment lists are followed, as deep as a fragment tree may reach
  bool nested = false;      // this address was reached through a fragment list
  uint64_t lists_above = 0; // the fragment lists it was reached through
};

// Only a failing local lookup ("Unable to query immutable store") and failures of recursion tasks
// (the first one, after every task has ended; "Failed to complete a task" for a task that did not
// end normally) fail the query. An unreadable or mismatching local payload, a missing or failing
// remote and a failed fetch are passed over: they only leave events or their fields out. A
// fragment the server sends is followed only when its content has the queried address, and a
// list deeper than a fragment tree may reach fails the query.
asio::awaitable<Result<void, error_set::CallError>> query_immutable_address(RepositoryRef repository,
                                                                           AddressQuery query);

}  // namespace vesk::revision

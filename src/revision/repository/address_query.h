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
#include "vesk/common.h"

namespace vesk::revision {

inline constexpr uint32_t kImmutableQueryEvent = 155;

// The data of event 155 (the event record's bytes from offset 8 on).
struct ImmutableQueryEventData {
  VeskAddressWithId address;
  uint8_t remote = 0;        // 0: the local content store's answer; 1: the server's
  uint8_t padding0[3] = {};
  uint32_t status = 0;       // local: 3 minus the match level; server: 0, 1, or 3 for any other answer
  uint8_t has_payload = 0;   // local: the payload is held here; server: a payload size was fetched
  uint8_t nested = 0;        // 1 for an address reached through a fragment list
  uint8_t padding1[2] = {};
  uint32_t flags = 0;
  uint32_t size_payload = 0;
  uint8_t padding2[4] = {};
  uint64_t size_content = 0;
};
static_assert(sizeof(ImmutableQueryEventData) == 80);

struct AddressQuery {
  base::AddressWithId address;
  bool local_only = false;  // the server is not asked
  bool recurse = false;     // fragment lists are followed, to any depth
  bool nested = false;      // this address was reached through a fragment list
};

// Only a failing local lookup ("Unable to query immutable store") and failures of recursion tasks
// (the first one, after every task has ended; "Failed to complete a task" for a task that did not
// end normally) fail the query. An unreadable or mismatching local payload, a missing or failing
// remote and a failed fetch are passed over: they only leave events or their fields out.
asio::awaitable<Result<void, error_set::CallError>> query_immutable_address(RepositoryRef repository,
                                                                           AddressQuery query);

}  // namespace vesk::revision

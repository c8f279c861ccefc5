// The events of the file dependency operations, sent to the running call's caller: the request of
// an add or remove as it was split (before anything changes), its outcome, and the listing. Safe
// from any task of a call.
#pragma once

#include <cstdint>
#include <vector>

#include "api/dependency/dependency_lists.h"
#include "revision/dependency/dependency_listing.h"

namespace vesk::api {

// The begin event, then one entry event per (path, dependency) pair, of the add (87, 88) or remove
// (90, 91) operation.
void send_dependency_request_events(uint32_t begin_type, uint32_t entry_type,
                                    const std::vector<PathDependencies>& requests);

// The end event (89 or 92) with its count.
void send_dependency_end_event(uint32_t type, uint64_t count);

// Events 93 to 97 of a listing, in order.
void send_dependency_listing_events(const std::vector<revision::DependencyPathListing>& listings);

}  // namespace vesk::api

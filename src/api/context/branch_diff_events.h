// The branch diff's result as the caller sees it: a fixed run of events (begin, the count and then
// each change, the count and then each conflict pair, end) sent to the caller of the running call.
// Each change travels as a `VeskBranchDiffItem` whose path is a copy owned by the library until the
// callback has seen the last event that carries it. Safe from any task of a call.
#pragma once

#include <span>

#include "revision/change/node_change.h"
#include "vesk/events.h"

namespace vesk::api {

// The C form of one change: its action, a NUL-terminated copy of its path (with "/" appended when
// the node on the side that names it, the from side of a delete and the to side otherwise, is not a
// file), and whether the diff merged the conflict by itself. The caller frees it with `release`.
VeskBranchDiffItem branch_diff_event_item(const revision::NodeChange& change);
void release(VeskBranchDiffItem& item);

// Sends the events of one branch diff, the changes and the conflict pairs each in list order; the
// begin and end events of both lists are sent also when a list is empty.
void emit_branch_diff_events(std::span<const revision::NodeChange> changes,
                             std::span<const revision::NodeChangePair> conflicts);

}  // namespace vesk::api

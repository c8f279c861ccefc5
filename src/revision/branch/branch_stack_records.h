#pragma once

#include <vector>

#include "revision/branch/branch_metadata.h"
#include "vesk/events.h"

namespace vesk::revision {

// The caller's form of a branch's ancestry: each record holds the parent id first and the branch
// point second, the reverse of the stored entry.
std::vector<VeskBranchStackEntry> branch_stack_records(const std::vector<BranchStackEntry>& stack);

}  // namespace vesk::revision

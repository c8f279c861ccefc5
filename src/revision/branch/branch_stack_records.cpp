/*
 * Copies ancestry entries one by one, in stack order, into the caller's records, field by field
 * because the two layouts differ; an empty stack gives an empty vector.
 */
#include "revision/branch/branch_stack_records.h"

#include <cstring>

namespace vesk::revision {

std::vector<VeskBranchStackEntry> branch_stack_records(const std::vector<BranchStackEntry>& stack) {
  std::vector<VeskBranchStackEntry> records;
  records.reserve(stack.size());
  for (const BranchStackEntry& step : stack) {
    VeskBranchStackEntry record{};
    std::memcpy(record.parent, step.parent.bytes.data(), sizeof record.parent);
    std::memcpy(record.branch_point, step.branch_point.bytes.data(), sizeof record.branch_point);
    records.push_back(record);
  }
  return records;
}

}  // namespace vesk::revision

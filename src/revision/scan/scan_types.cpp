/*
 * Builds a side's handles and decides when two states of one repository can share node blocks or
 * child listings.
 */
#include "revision/scan/scan_types.h"

#include "revision/content/state_content_access.h"

namespace vesk::revision {

ScanHandles make_scan_handles(RepositoryRef repository, StateRef state) {
  // Must come before the return, which moves `repository` away.
  StateRepositoryRef states = repository_states(repository);
  return ScanHandles{std::move(repository), std::move(state), std::move(states)};
}

const State* side2_twin(const ScanContext& context) {
  const ScanHandles& one = context.side1.handles;
  const ScanHandles& two = context.side2.handles;
  if (one.repository != two.repository || one.state == two.state) return nullptr;
  return one.state.get();
}

bool lists_children_alike(const Node& mine, const Node& theirs) {
  // Tests the flags of `theirs` only; the caller vouches for `mine`.
  return (theirs.flags & (node_flags::File | node_flags::Link)) == 0 && theirs.child == mine.child;
}

}  // namespace vesk::revision

#include "revision/scan/scan_types.h"

#include "revision/content/state_content_access.h"

namespace vesk::revision {

ScanHandles make_scan_handles(RepositoryRef repository, StateRef state) {
  StateRepositoryRef states = repository_states(repository);
  return ScanHandles{std::move(repository), std::move(state), std::move(states)};
}

}  // namespace vesk::revision

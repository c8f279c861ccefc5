// The working tree and the states as the check before realization sees them, over one repository
// and its provider: entry status, whether a working file still holds the node it came from, its
// content address, a byte comparison with incoming content, the scan below a directory and node
// reads. Shared by every check of one run; it holds only immutable handles, so it is thread-safe.
#pragma once

#include <memory>

#include "revision/change/realize_checks.h"
#include "revision/repository/filesystem_provider.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

// With `current`, the scan below a directory compares the working tree with that state (the revision
// the working tree stands on), else with the state the change comes from. The two are one for a
// switch or a sync; a merge's changes come from the base, below which this side may have removed
// files since that stand again in the working tree as untracked ones, which are no local change.
std::shared_ptr<RealizeChecks> working_tree_checks(RepositoryRef repository,
                                                   std::shared_ptr<const FilesystemProvider> provider,
                                                   StateRef current = nullptr);

}  // namespace vesk::revision

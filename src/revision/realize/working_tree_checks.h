// The working tree and the states as the check before realization sees them, over one repository
// and its provider: entry status, whether a working file still holds the node it came from, its
// content address, a byte comparison with incoming content, the scan below a directory and node
// reads. Shared by every check of one run; it holds only immutable handles, so it is thread-safe.
#pragma once

#include <memory>

#include "revision/change/realize_checks.h"
#include "revision/repository/filesystem_provider.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

std::shared_ptr<RealizeChecks> working_tree_checks(RepositoryRef repository,
                                                   std::shared_ptr<const FilesystemProvider> provider);

}  // namespace vesk::revision

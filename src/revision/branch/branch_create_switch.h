// The branch-create operation: a new branch at the current revision, the current branch as its
// parent, created in the repository, the repositories its links follow and its layers, and made
// the working copy's branch. The working tree, the current revision and anything staged stay as
// they are. Runs under the repository's write token.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

struct BranchCreateRequest {
  std::string name;
  std::string category;
  std::optional<base::Id16> id;  // none: a new time-ordered id
  bool force = false;            // a branch holding the name is replaced
};

// Without a current revision fails with "Unable to create a branch without a previous revision,
// commit something first"; a taken name without `force` fails with `BranchAlreadyExists` after the
// layers got the branch. The anchors are written last: staged, current branch, current revision.
asio::awaitable<Result<void, error_set::BranchCreateError>> create_and_switch_branch(RepositoryRef repository,
                                                                                     BranchCreateRequest request);

}  // namespace vesk::revision

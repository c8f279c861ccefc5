// Checking a change list against the working tree before it is realized: the local-change check
// runs for every change in its own task (at most about 1000 at once) and the changes to realize are
// gathered, sorted by path; the first error wins, after every running check has been joined.
#pragma once

#include <memory>

#include <asio/awaitable.hpp>

#include "revision/change/local_changes_check.h"
#include "revision/realize/realize_pipeline.h"

namespace vesk::revision {

// `checks` is shared by every check of the run and must outlive it.
asio::awaitable<RealizeResult<NodeChangeList>> check_changes_against_working_tree(
    NodeChangeList changes, std::shared_ptr<RealizeChecks> checks, bool keep_local_changes);

}  // namespace vesk::revision

// Where two lines of history meet: both are walked back along first parents at once, from the local
// store while it holds their states (ten revisions a pass) and from the server's revision listing
// after that (one page a pass, both sides' pages asked concurrently), until a revision turns up on
// both sides or both run out. Runs inside the calling task apart from the two listing tasks; no lock
// is held across steps.
#pragma once

#include <string_view>
#include <vector>

#include "base/types/typed_bytes.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/repository/repository_context.h"
#include "storage/concurrency/async.h"

namespace vesk::revision {

inline constexpr std::string_view kNoBranchPoint = "failed to find a branch point";

// The revisions only one side has (newest first, each up to but not including the common base) and
// the base itself; all zero when the two lines never meet, the lists then holding all that was seen.
struct HistoryWalk {
  std::vector<base::Address> ahead_a;
  base::Address base;
  std::vector<base::Address> ahead_b;
};

// Walks back from `a` and `b`. Fails with "failed to find a branch point" when both are all zero,
// and with the error of a locally held state that cannot be opened.
storage::Task<Result<HistoryWalk, error_set::HistoryError>> walk_branch_history(base::Address a, base::Address b,
                                                                                RepositoryRef repository);

}  // namespace vesk::revision

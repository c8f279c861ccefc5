// Publishing one branch of one repository to the server's revision service: the local history is
// reconciled with the server's (refusing a branch that has diverged, re-creating one deleted there,
// creating one the server never knew), then the missing revisions are published oldest first, each
// after the linked repositories it pins and the fragments the server lacks. Events 65 to 75 report
// the progress. Runs inside the pushing call's task under the repository's write token.
#pragma once

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/branch/push_fragment_query.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

// The call's switches a push obeys.
struct PushSwitches {
  bool force = false;    // publish over remote changes, and publish an old revision again
  bool dry_run = false;  // compute and report, change nothing on the server or locally
};

struct PushRequest {
  bool fast_forward_merge = false;  // ask the server to merge onto its latest when it moved on
  RepositoryRef repository;
  StateRef state;  // the state of `revision`
  base::Id16 branch;
  base::Address revision;
  PushSwitches switches;
};

asio::awaitable<PushResult<void>> push_branch(PushRequest request);

}  // namespace vesk::revision

// Publishing one branch of one repository to the server's revision service: the local history is
// reconciled with the server's (refusing a branch that has diverged, re-creating one deleted there,
// creating one the server never knew), then the missing revisions are published oldest first, each
// after the linked repositories it pins and the fragments the server lacks. Events 65 to 75 report
// the progress. Runs inside the pushing call's task under the repository's write token.
#pragma once

#include <vector>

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
  // The repositories whose pushes this one runs inside of, through their links; a link back to one
  // of them is not pushed again.
  std::vector<base::Id16> enclosing{};
};

asio::awaitable<PushResult<void>> push_branch(PushRequest request);

// The enclosing repositories of the pushes of `request`'s links: its own and those it runs inside of.
std::vector<base::Id16> enclosing_for_links(const PushRequest& request);

// Whether a link to `linked` leads back to a repository being pushed; such a link is passed over
// with a warning.
bool links_back(const std::vector<base::Id16>& enclosing, const base::Id16& linked);

}  // namespace vesk::revision

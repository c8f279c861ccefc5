// The first phase of a branch push: what the server knows of the branch, the revisions it lacks
// (walking back into parent branches the server does not know yet), the refusal of a diverged
// branch and the creation or re-creation of the branch on the server. Runs inside the pushing task.
#pragma once

#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_push.h"
#include "revision/repository/remote_connection.h"
#include "storage/storage_client.h"

namespace vesk::revision {

struct PushPlan {
  RemoteConnectionRef connection;
  RevisionClientRef client;
  storage::RemoteSource source;  // the call's storage session on the server
  base::Address remote_latest;
  std::vector<base::Address> revisions_to_push;  // newest first
  BranchSummary summary;
};

// The plan of the push, or none when the branch is already up to date (after a re-creation on the
// server where the server had deleted it).
asio::awaitable<PushResult<std::optional<PushPlan>>> plan_branch_push(const PushRequest& request);

// Creates the branch on the server as its local summary describes it; its latest revision there.
asio::awaitable<PushResult<base::Address>> create_branch_on_server(const PushRequest& request, const PushPlan& plan);

}  // namespace vesk::revision

// The repository shapes of the operations that act on an opened repository: the body opens the
// call's repository with the access its operation needs (handing over the call's write token when
// the frame took one), runs the operation with it, and then ties the repository to the call (its
// connect outcome, the end-of-call store tasks) and lets it go. Runs inside the call's context.
#pragma once

#include <functional>

#include <asio/awaitable.hpp>

#include "api/frame/call_frame.h"
#include "api/frame/call_outcome.h"
#include "revision/repository/open_repository.h"
#include "revision/repository/repository_context.h"

namespace vesk::api {

using RepositoryOperation = std::function<asio::awaitable<CallOutcome>(revision::RepositoryRef)>;

// A repository that cannot be opened becomes the call's result and the operation does not run.
// `stores_opened` goes to the opening (open_repository).
asio::awaitable<CallOutcome> call_with_repository(OperationCall& call, revision::RepositoryAccess access,
                                                  RepositoryOperation operation,
                                                  revision::StoresOpenedHook stores_opened = {});

}  // namespace vesk::api

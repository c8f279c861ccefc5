// The link update operation on an opened repository, apart from the call frame that opens it with
// its write token: the caller's link path and pin turned into engine values, the update run, and
// its outcome as the call's result. Runs inside the call's task context.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "api/frame/call_outcome.h"
#include "revision/repository/repository_context.h"

namespace vesk::api {

// `link_path` is a working-tree path of the link's directory; an empty `pin` is no pin.
asio::awaitable<CallOutcome> update_repository_link(revision::RepositoryRef repository, std::string link_path,
                                                    std::string pin);

}  // namespace vesk::api

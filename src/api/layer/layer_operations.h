// The layer operations on an opened repository, apart from the call frame that opens and releases
// it: the engine operation run and its outcome as the call's result. Run inside the call's task
// context.
#pragma once

#include <asio/awaitable.hpp>

#include "api/frame/call_outcome.h"
#include "revision/repository/repository_context.h"

namespace vesk::api {

asio::awaitable<CallOutcome> list_repository_layers(revision::RepositoryRef repository);

}  // namespace vesk::api

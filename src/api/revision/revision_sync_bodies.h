// The bodies of the operations that move the working copy between revisions of its branch: sync
// (to the caller's revision or the branch's latest) and restore (the working copy's revision made
// the branch's new head). Both run with the repository's write token held and yield the call's
// final result; their events come from the engine.
#pragma once

#include <asio/awaitable.hpp>

#include "api/frame/call_frame.h"
#include "vesk/vesk.h"

namespace vesk::api {

asio::awaitable<CallOutcome> revision_sync(OperationCall& call, const VeskRevisionSyncArgs& args);
asio::awaitable<CallOutcome> revision_restore(OperationCall& call, const VeskRevisionRestoreArgs& args);

}  // namespace vesk::api

// Moving a repository onto the revision a tree commit wrote: the branch head (with its status and
// history), the current anchor, the staged anchor (a new staged state on top of the new revision
// when dirty nodes remain, else cleared), the last sync point of a merge of the previous revision,
// and the commit event. Under the no-local-update switch only the event is sent. Runs under the
// caller's write token; nothing is undone on failure.
#pragma once

#include <asio/awaitable.hpp>

#include "revision/commit/commit_errors.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"
#include "vesk/events.h"

namespace vesk::revision {

struct FinishedCommit {
  RepositoryRef repository;
  StateRef committed;
  StateRef previous;
  base::Address revision;
  base::Id16 branch;
  bool no_local_update = false;
};

asio::awaitable<CommitResult<void>> finish_commit(FinishedCommit commit);

// Sends the commit event of one revision.
void send_commit_event(const base::Id16& repository, const base::Id16& branch, const base::Address& revision,
                       uint64_t number, const base::Address& parent, const base::Address& merge_parent);

}  // namespace vesk::revision

// Where the working copy's branch stands, for repository status: the current, staged, local and
// remote revisions, whether the local and the remote branch moved apart, and optionally the parent
// branch's revision that was last merged in. Sent to the caller as one event; changes nothing.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/status/status_types.h"
#include "vesk/events.h"

namespace vesk::revision {

struct StatusRevisionInputs {
  RepositoryRef context;
  StateRef current;
  StateRef staged;  // the current state when nothing is staged
  bool staged_changes_exist = false;
  base::Id16 branch;  // the current branch, as the current anchor names it
  bool sync_point = false;
};

asio::awaitable<StatusResult<void>> report_status_revision(const StatusRevisionInputs& inputs);

// Which of the two branch heads has revisions the other lacks.
struct BranchDivergence {
  bool local_ahead = false;
  bool remote_ahead = false;
};

// `remote_loaded` is whether the remote head's state could be read; without it nothing is known.
// An unset head status means nothing was committed locally since the last sync, so only the server
// can be ahead.
BranchDivergence branch_divergence(const base::Address& local, const base::Address& remote,
                                   const base::Address& last_sync, bool remote_loaded, bool head_status,
                                   uint64_t local_number, uint64_t remote_number);

// "synchronized", "local ahead", "remote ahead" or "divergent".
std::string_view divergence_label(const BranchDivergence& divergence);

// The record's one-line debug text, the branch name as it is sent.
std::string status_revision_debug_text(const VeskRepositoryStatusRevisionEventData& data);

}  // namespace vesk::revision

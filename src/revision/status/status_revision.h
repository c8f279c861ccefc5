// Where the working copy's branch stands, for repository status: the current, staged, local and
// remote revisions, whether the local and the remote branch moved apart, and optionally the parent
// branch's revision that was last merged in. Sent to the caller as one event; changes nothing.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "base/runtime/spawn.h"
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

asio::awaitable<StatusResult<void>> report_status_revision(StatusRevisionInputs inputs);

// The revision information of one status run, loaded in a task of its own beside the phases after
// it: a phase waits for it (`reported`) before it sends its first event, so that the revision event
// stays the run's first, and a phase that finds it failed stops; the run then ends with that failure
// (`take_failure`). The run waits for it before it ends, whichever way it ends, so that no event
// follows the run's result. Used by the run's task and the phase tasks it awaits, one at a time.
class StatusRevisionStep {
 public:
  explicit StatusRevisionStep(StatusRevisionInputs inputs);
  StatusRevisionStep(const StatusRevisionStep&) = delete;
  StatusRevisionStep& operator=(const StatusRevisionStep&) = delete;

  // Completes once the revision event has been sent (true) or the step has failed (false).
  asio::awaitable<bool> reported();
  // The failure that `reported` found; once.
  error_set::Traced<error_set::RepositoryStatusError> take_failure();

 private:
  base::JoinHandle<StatusResult<void>> task_;
  std::optional<StatusResult<void>> outcome_;
};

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

// Revision restore: the revision the working copy shows (an older revision of its branch, synced to
// beforehand) becomes the branch's new head as a new revision on top of the server's head, with the
// working tree's content, the given (or the restored revision's) message and a "restored-from"
// entry; it is pushed to the server when one is reachable and recorded as the current revision and
// the branch head. Events 166 to 174 and 172 at the end. Runs under the repository's write token.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

struct RestoreRequest {
  std::optional<std::string> message;  // none: the restored revision's message
  bool force = false;                  // accept a local head or a history that disagree with the server
  bool dry_run = false;                // report the changes only
};

asio::awaitable<Result<void, error_set::RestoreError>> restore_revision(RepositoryRef repository,
                                                                        RestoreRequest request);

}  // namespace vesk::revision

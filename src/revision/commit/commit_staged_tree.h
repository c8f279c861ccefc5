// Turning a staged state into a stored revision: the parent check, the patch-discard, fragmenting
// and rehashing, the metadata, the refusal of an unchanged tree, history and revision number, and
// the state's store. Every upload started on the way is awaited before it returns, whatever the
// outcome. The staged state is changed in place and is the new revision's state on success.
#pragma once

#include <optional>

#include <asio/awaitable.hpp>

#include "revision/commit/commit_errors.h"
#include "revision/commit/commit_records.h"
#include "revision/commit/fragment_and_rehash.h"

namespace vesk::revision {

// The call's switches a commit honours: `force` overrides the checks that refuse a commit,
// `no_local_update` writes the revision but leaves the repository's bookkeeping alone.
struct CommitSwitches {
  bool force = false;
  bool no_local_update = false;
};

struct StagedTreeCommit {
  RepositoryRef repository;
  StateRef current;
  StateRef staged;
  MetadataRef metadata;
  LinkMessagesRef link_messages;
  base::Id16 branch;
  std::optional<CommitSubLocation> sub_location;
  bool stats = false;
  CommitSwitches switches;
  CommittedMtimesRef mtimes = nullptr;  // receives the stored files' modification-time records, when set
};

// The address of the new revision.
asio::awaitable<CommitResult<base::Address>> commit_staged_tree(StagedTreeCommit commit);

}  // namespace vesk::revision

// Committing the staged changes of a repository mounted by a link node: the walk from the mounted
// node with the file dispatcher, the discards and deletions, then, when anything changed, the
// rehash, root hash and delta block, the metadata, the history weave, the store of the new revision
// and the move of the linked repository's branch head. The linked state is changed in place. Every
// upload registers with the given tracker; the caller waits for it once this has returned.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "revision/commit/commit_errors.h"
#include "revision/commit/commit_records.h"

namespace vesk::revision {

struct LinkedRepositoryCommit {
  std::filesystem::path working_path;  // where the mounted node's content lies in the working tree
  RepositoryRef linked;
  StateRef state;  // the linked repository's state the link mounts, with its staged changes
  MetadataRef metadata;
  CommitProgressRef progress;
  storage::TrackerHandle tracker;
  std::string repository_path;  // the link node's path in the committing repository
  base::Id16 branch;            // the linked repository's branch that gets the new revision
  NodeId mounted = kNoNode;
  bool no_local_update = false;
};

// The new revision's address, or nothing when no node of the linked state changed (then nothing is
// stored and the branch head stays).
asio::awaitable<CommitResult<std::optional<base::Address>>> commit_linked_repository(LinkedRepositoryCommit commit);

// The same, reported once every upload the commit registered has finished: its own error first,
// then the uploads' failure.
asio::awaitable<CommitResult<std::optional<base::Address>>> commit_linked_repository_uploaded(
    LinkedRepositoryCommit commit);

// The last steps once the linked state is rehashed and its delta block recorded: metadata, history,
// pending merge cleared, the state stored, and (unless `no_local_update`) the branch head moved.
asio::awaitable<CommitResult<base::Address>> finish_linked_commit(const LinkedRepositoryCommit& commit,
                                                                  StateRepositoryRef states);

}  // namespace vesk::revision

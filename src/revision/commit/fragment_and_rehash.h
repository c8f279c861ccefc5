// The middle phase of a commit: the staged files' content is stored, the nodes staged for deletion
// are removed, the changed directories are rehashed bottom-up, the root hash moves into the tree
// record and the node changes become the state's delta block. The state is changed in place; the
// caller stores it and waits for the background uploads registered with the tracker.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "revision/commit/commit_errors.h"
#include "revision/commit/commit_records.h"
#include "revision/commit/staged_tree_walk.h"

namespace vesk::revision {

// Restricts a commit to the subtree at `repository_path`, read below `working_path` of the root.
struct CommitSubLocation {
  std::string repository_path;
  std::string working_path;
};

struct FragmentInputs {
  RepositoryRef repository;
  StateRef state;
  std::filesystem::path working_root;
  std::optional<CommitSubLocation> sub_location;
  storage::TrackerHandle tracker;
  MetadataRef metadata;
  LinkMessagesRef link_messages;
  base::Id16 branch;
  bool no_local_update = false;
  CommittedMtimesRef mtimes = nullptr;  // receives the stored files' modification-time records, when set
  StateRef parent = nullptr;            // the revision `state` derives from (`CommitTree::parent`), when set
};

asio::awaitable<CommitResult<void>> fragment_and_rehash_tree(FragmentInputs inputs);

// The walk from `start` with the file dispatcher beside it, then the discards below deleted
// directories and the removal of the nodes staged for deletion; every change lands in the tree's
// journal. `report_progress` marks the walk finished with one progress event when it ends.
asio::awaitable<CommitResult<void>> store_tree_changes(const CommitTree& tree, WalkedDirectory start,
                                                       bool report_progress);

// Writes the journal as the state's delta block (none when it is empty) and records it in the state.
asio::awaitable<CommitResult<void>> write_delta_block(const CommitTree& tree);

// The journal's entries as the 12-byte little-endian records of a delta block.
ByteBuffer encode_change_journal(const NodeChangeJournal& journal);

}  // namespace vesk::revision

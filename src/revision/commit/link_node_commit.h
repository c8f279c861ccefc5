// Committing one staged link node of a commit's tree. A newly added link is taken as it stands: its
// pin is a revision the linked repository already has. Any other staged link first has the linked
// repository's own staged changes committed with the commit's metadata (the link's own message in
// place of the commit's when one is given for its path), then the link node and its link-list entry
// are re-pinned to the revision that produced, or kept at their revision when nothing changed.
// Runs beside the walk's other tasks; changes the tree's state in memory only.
#pragma once

#include <filesystem>
#include <string>

#include <asio/awaitable.hpp>

#include "revision/commit/commit_errors.h"
#include "revision/commit/commit_records.h"

namespace vesk::revision {

struct CommittedLinkNode {
  NodeId node = kNoNode;
  std::string repository_path;         // in stored letter case, the key of the link messages
  std::filesystem::path working_path;  // where the link's content lies in the working tree
};

asio::awaitable<CommitResult<void>> commit_link_node_task(CommitTree tree, CommittedLinkNode link);

}  // namespace vesk::revision

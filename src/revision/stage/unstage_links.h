// Bringing a staged link back to what the current state says while unstaging: undoing the staged
// addition of a link (its list entry and its directory go), a staged pin change (the working tree
// below the link follows the committed pin again) and a staged removal (the entry and the link
// directory return). Each changes the staged state's link list in memory and the working tree below
// the link; the node records themselves are written by the unstage walk.
#pragma once

#include <filesystem>
#include <string>

#include <asio/awaitable.hpp>

#include "revision/node/node.h"
#include "revision/path/repo_path.h"
#include "revision/stage/unstage_walk.h"

namespace vesk::revision {

// One staged link node as the unstage walk meets it.
struct StagedLinkNode {
  RepositoryRef context;  // the repository that holds the node
  StateRef staged;        // the state being changed
  StateRef reference;     // the state it is brought back to
  NodeId node = kNoNode;
  Node record;            // in `staged`
  Node reference_record;  // the same node id in `reference`
  RepoPath path;          // the link's working-tree path
  std::string lookup;     // the link's path inside the repository that holds it
};

// Whether the link differs from the reference only by its pin: nothing inside the linked
// repository is staged.
asio::awaitable<UnstageResult<bool>> link_staged_pin_changed(const StagedLinkNode& link);

asio::awaitable<UnstageResult<void>> reset_staged_add_link(const StagedLinkNode& link);
asio::awaitable<UnstageResult<void>> reset_staged_update_link(const StagedLinkNode& link);
asio::awaitable<UnstageResult<void>> reset_staged_remove_link(const StagedLinkNode& link);

}  // namespace vesk::revision

// Filling a new clone's working tree with the revision it checks out: the storage session started,
// progress reported every 100 ms, the whole tree (or only the requested root files and the files
// they depend on) selected by the block-batched walk, the selected files written by a writer that
// keeps more of them in flight as the walk's backlog grows, as far as the process's share of open
// files allows, while a prefetch fetches their content ahead over a bounded queue, the
// written files' modification times recorded and the revision made the working copy's current
// one. Runs on the clone's task.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/clone/clone_layer.h"
#include "revision/clone/clone_tree.h"

namespace vesk::revision {

struct CloneFillOptions {
  bool bare = false;       // the tree is not written; the revision still becomes current
  bool virtually = false;  // refused: virtual working trees are not supported here
  std::vector<std::string> root_files;  // empty: the whole tree
  // What is followed from the root files: the tags that count (empty: all), how deep (0: no
  // limit) and whether dependencies of dependencies are followed.
  std::vector<std::string> dependency_tags;
  uint32_t dependency_depth_limit = 0;
  bool dependency_recursive = false;
  CloneFileSettings settings;
};

// Writes `state` (stored at `address` on `branch`) into the working tree of `repository`, then the
// tree of `layer` over it, when one is given.
asio::awaitable<CloneResult<void>> populate_clone(RepositoryRef repository, StateRef state, base::Address address,
                                                  base::Id16 branch, CloneFillOptions options, ClonePassRef pass,
                                                  std::optional<CloneLayer> layer);

}  // namespace vesk::revision

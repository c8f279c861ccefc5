// Taking back a layer's tree write that failed: before the write, which of the layer's paths (and
// of the directories that lead to the layer's directory) nothing occupied yet; after a failure, the
// removal of what now stands at exactly those paths, so that the host's tree is left as it was.
// What was there before the write is never removed. Adding a layer and cloning with a layer both
// write a layer's tree; either can take its write back through these. File-system calls run on the
// blocking pool; nothing is removed through a symbolic link.
#pragma once

#include <filesystem>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/layer/layer_tree.h"
#include "revision/layer/layer_tree_entries.h"
#include "revision/path/repo_path.h"

namespace vesk::revision {

struct LayerWriteRecord {
  std::filesystem::path root;                 // the working tree written into
  std::vector<LayerTreeEntry> present;        // the layer's entries something already stood at
  std::vector<LayerTreeEntry> free;           // the layer's entries nothing stood at, a directory first
  std::vector<RepoPath> missing_directories;  // the layer's directory and its parents not yet made
};

// Looks at the working tree of `layer` (a layer repository over the main working tree) at every
// path of `source`'s tree below `target_path`, before that tree is written there. Fails as
// `collect_layer_tree_entries` does, or without a working tree (`InvalidArguments`).
asio::awaitable<LayerResult<LayerWriteRecord>> record_layer_write_start(RepositoryRef layer, LayerSource source,
                                                                        RepoPath target_path);

// Removes the files and links at the free paths of `record`, then the free directories and the
// missing ones, deepest first, each only when empty. A removal that fails is logged as a warning
// and the rest goes on: the caller is already reporting the failure of its write.
asio::awaitable<void> undo_layer_write(LayerWriteRecord record);

}  // namespace vesk::revision

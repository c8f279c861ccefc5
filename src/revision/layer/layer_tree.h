// The tree a layer shows, and how it is written into a working tree: the directory of the layer
// repository's chosen revision that the layer mounts, written below the layer's directory of the
// main working tree file by file, the way a clone writes, and taken back when that write fails.
// Adding a layer and cloning with a layer both write their layer through these, so the two leave
// the same files behind. The entries of a layer's tree carry checked names, so that no entry of a
// state can name a place outside the layer's directory; walks go level by level on the calling task,
// file-system calls run on the blocking pool, and nothing is removed through a symbolic link.
#pragma once

#include <filesystem>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/clone/clone_pass.h"
#include "revision/clone/clone_file.h"
#include "revision/layer/repository_layer_config.h"
#include "revision/path/repo_path.h"
#include "revision/node/node.h"
#include "revision/node/node_id.h"
#include "revision/state/state.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

enum class LayerEntryKind { Directory, File, Link };

struct LayerTreeEntry {
  RepoPath path;
  Node node;
  LayerEntryKind kind = LayerEntryKind::File;
};

// The entries below `source_node` of `state`, a directory before what it holds. A child that cannot be
// listed or whose name is no path component fails with "Failed to iterate layer state children".
asio::awaitable<LayerResult<std::vector<LayerTreeEntry>>> collect_layer_tree_entries(StateRef state,
                                                                                    StateRepositoryRef states,
                                                                                    NodeId source_node,
                                                                                    RepoPath target_path);

struct LayerSource {
  StateRef state;
  NodeId node = kNoNode;
};

// The layer repository's state at `revision` and the node of `source_path` in it. A source path
// that is missing, runs through a link of the layer repository, or names a file or a link is
// refused (`Internal`).
asio::awaitable<LayerResult<LayerSource>> open_layer_source(const RepositoryRef& layer, const base::Address& revision,
                                                            const RepoPath& source_path);

struct LayerTreeWrite {
  RepositoryRef layer;  // the layer repository, over the main working tree
  LayerSource source;
  RepoPath source_path;  // the directory `source.node` stands for in the layer repository
  RepoPath target_path;  // the layer's directory in the main working tree (empty: its root)
  ClonePassRef pass;     // keeps the written files' modification times for the caller to record
  CloneFileSettings settings;
};

// Creates the layer's directory with its missing parents ("Failed to create the target directory
// for layer"), then writes the source tree into it ("Failed cloning target layer").
asio::awaitable<LayerResult<void>> write_layer_tree(LayerTreeWrite write);

// Taking back a failed write: before the write, which of the layer's paths (and of the directories
// that lead to the layer's directory) nothing occupied yet; after a failure, the removal of what now
// stands at exactly those paths, so that the host's tree is left as it was. What was there before the
// write is never removed.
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

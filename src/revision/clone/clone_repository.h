// Cloning a repository from its server into a new working copy: the repository found by its URL,
// the repository directory laid out, the branch and revision to check out chosen, the local branch
// recorded and the working tree filled, then the tree of a layer repository the caller names, when
// one is named, written below the layer's directory and the layer recorded. Holds the new repository's write token throughout. Events:
// 132 once the checkout is chosen, 133 while the tree is written, 134 when a clone that got that
// far ends. With the dry-run switch, the directories the clone made are removed again at its end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/clone/clone_file.h"
#include "revision/clone/clone_layer.h"
#include "revision/config/config_records.h"
#include "revision/history/revision_spec.h"
#include "revision/repository/create_repository.h"

namespace vesk::revision {

struct CloneRepositoryRequest {
  std::filesystem::path root;  // normalised and absolute
  std::string repository_url;
  std::string revision;  // empty: the latest revision of the default branch
  std::optional<std::filesystem::path> view;
  bool bare = false;
  bool virtually = false;
  bool direct_file_write = false;
  bool direct_file_io = false;
  bool no_tracking = false;  // the repository is laid out with in-memory stores
  std::optional<SharedStoreToUseConfig> shared_store;
  std::vector<std::string> root_files;
  std::vector<std::string> dependency_tags;
  bool dependency_recursive = false;
  uint32_t dependency_depth_limit = 0;
  std::optional<CloneLayerChoice> layer;
  std::string given_identity;  // empty: the connection's
  uint32_t connection_setting = 0;
  bool force = false;    // existing different files are replaced
  bool dry_run = false;  // existing different files stay; what the clone made is removed at its end
  bool sync_flush = false;
  RevisionLookup lookup;
  RepositoryServerOpener open_server;
};

asio::awaitable<CloneResult<void>> clone_repository(CloneRepositoryRequest request);

}  // namespace vesk::revision

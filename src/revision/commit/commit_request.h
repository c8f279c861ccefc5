// What a caller asks of a commit: the message, the optional scope (a link path or a layer target
// path), per-link and per-layer messages, the write-statistics switch, the repository (opened with
// its write token held) and the call's switches. `apply_dirty_paths` re-marks the working tree's
// dirty paths after the commit; without one they are left for the next scan to find.
// `emit_metadata` reports the new revision's metadata entries to the caller after its event.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/commit/commit_errors.h"
#include "revision/commit/commit_staged_tree.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

using DirtyPathsApplier =
    std::function<asio::awaitable<CommitResult<void>>(RepositoryRef repository, std::vector<std::string> paths)>;

using MetadataEmitter = std::function<void(std::span<const uint8_t> metadata)>;

struct CommitRequest {
  std::string message;
  std::optional<std::string> link;
  std::optional<std::string> layer;
  std::unordered_map<std::string, std::string> link_messages;
  std::unordered_map<std::string, std::string> layer_messages;
  bool stats = false;
  RepositoryRef repository;
  CommitSwitches switches;
  DirtyPathsApplier apply_dirty_paths;
  MetadataEmitter emit_metadata;
};

}  // namespace vesk::revision

// The values one repository status run shares between its phases: the summary counters, the layers
// of the working copy with their loaded states, and how a path asked about maps into a layer.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string_view>
#include <vector>

#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/change/node_change.h"
#include "revision/config/layer_config.h"
#include "revision/node/node_id.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"
#include "revision/state/state.h"

namespace vesk::revision {

template <class T>
using StatusResult = Result<T, error_set::RepositoryStatusError>;

// A step's result in the status error set, a failure gaining `message` at the caller's position.
template <class T, class E>
StatusResult<T> with_status_context(Result<T, E>&& result, std::string_view message,
                                    std::source_location loc = std::source_location::current()) {
  return forward<error_set::RepositoryStatusError>(std::move(result), message, loc);
}

inline constexpr std::string_view kStatusTarget = "vesk_revision::repository::status";

// What the reported changes were, counted by action. Shared by every reporting task; read once at
// the end of the run.
struct StatusSummary {
  std::atomic<uint64_t> added{0};
  std::atomic<uint64_t> deleted{0};
  std::atomic<uint64_t> modified{0};
  std::atomic<uint64_t> moved{0};
  std::atomic<uint64_t> copied{0};

  void count(NodeChangeAction action);
};

// One layer of the working copy: its configuration entry, its repository and both its states (the
// staged one is the current one when the layer has nothing staged).
struct LayerStatus {
  Layer layer;
  RepositoryRef context;
  StateRef current;
  StateRef staged;
};

// One entry of the normalized path list: none stands for the whole repository.
using StatusPath = std::optional<RepoPath>;

// For a path asked about and a layer: the path inside the layer's repository that the layer's part
// of the question covers, and the matching path as seen from the working copy. None when the path
// does not overlap the layer's mount.
struct LayerPaths {
  RepoPath source;
  RepoPath target;
};
std::optional<LayerPaths> layer_paths_for(const StatusPath& path, const Layer& layer);

}  // namespace vesk::revision

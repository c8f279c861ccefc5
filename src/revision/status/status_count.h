// Counting the directories and files of the staged tree below the paths a status asks about,
// through linked repositories and mounted layers, and sending the totals to the caller. The walk is
// spread over a pool of worker tasks sharing one queue of directories still to be walked.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "revision/filter/filter.h"
#include "revision/state/state_repository.h"
#include "revision/status/status_types.h"

namespace vesk::revision {

// One directory still to be walked: the state and repository it lies in, the filters of the
// repository that owns it, its path as the status sees it, and its node.
struct CountItem {
  StateRef state;
  StateRepositoryRef repository;
  FilterPairRef filters;
  RepoPath path;
  NodeId node = kRootNode;
};

struct CountTotals {
  uint64_t directories = 0;
  uint64_t files = 0;
};

// What one path asked about counts by itself, and the directory to walk below it, if any. A path
// that is not in the state counts nothing.
struct CountSeed {
  CountTotals totals;
  std::optional<CountItem> item;
};
asio::awaitable<StatusResult<CountSeed>> resolve_count_path(StateRef state, StateRepositoryRef repository,
                                                            FilterPairRef filters, RepoPath lookup,
                                                            RepoPath reported);

// Walks every item and everything below it on `workers` tasks.
asio::awaitable<StatusResult<CountTotals>> count_items(std::vector<CountItem> items, size_t workers);

// The whole phase: seeds from every path and every overlapping layer, walks, logs and sends the
// size event.
asio::awaitable<StatusResult<void>> count_status_tree(const RepositoryRef& context, StateRef staged,
                                                      const std::vector<StatusPath>& paths,
                                                      const std::vector<LayerStatus>& layers);

// The number of count workers: the machine's parallelism, at most 128, at least 1.
size_t count_worker_count();

}  // namespace vesk::revision

// Taking staged changes of one path back out of the staged state without losing the working-tree
// changes behind them: a staged node still recorded as dirty becomes a dirty change again, any
// other staged node an ordinary node, a staged modification takes its mode and size back from the
// current state, and ancestors left without a staged child lose their staged mark. A directory's
// children are walked one after another. A path inside a linked repository is unstaged in that
// repository's staged state, which the run's link map shares between the walks; link nodes
// themselves are left as they are.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/path/repo_path.h"
#include "revision/repository/repository_context.h"
#include "revision/stage/stage_records.h"
#include "revision/state/state.h"

namespace vesk::revision {

template <class T>
using UnstageResult = Result<T, error_set::UnstageError>;

// Directories unstaged, a counter nothing writes, files unstaged, staged link additions discarded.
struct UnstageCounters {
  std::array<std::atomic<uint64_t>, 4> values{};
};

struct UnstageOptions {
  bool single_node = false;  // the named node only: no children, nothing for the root
};

// The nodes the walks took out of use (links whose staged addition was undone), by the repository
// that holds them; the operation removes them from that repository's staged state afterwards.
class DiscardQueue {
 public:
  void push(const base::Id16& repository_id, NodeId node);
  std::vector<std::pair<base::Id16, std::vector<NodeId>>> take();

 private:
  std::mutex mutex_;
  std::vector<std::pair<base::Id16, std::vector<NodeId>>> nodes_;
};

// What every walk of one unstage call shares.
struct UnstageRun {
  RepositoryRef context;
  StateRef current;
  StateRef staged;
  std::shared_ptr<UnstageCounters> counters;
  UnstageOptions options;
  bool force = false;  // the filters are not asked, and unstaged nodes are visited too
  // The links into linked repositories the walks entered; none: paths inside them are left alone.
  std::shared_ptr<LinkParentMap> link_map;
  // Where the repository of `staged` is mounted in the working tree (the root for the caller's own
  // repository): walk paths stay working-tree paths, node lookups drop this prefix.
  RepoPath mount;
  std::shared_ptr<DiscardQueue> discards = std::make_shared<DiscardQueue>();
};

// The flags of a node once its staged mark is taken away.
NodeFlags unstaged_flags(NodeFlags flags);

// Unstages the caller's path text (relative to the working-tree root; empty for the root).
asio::awaitable<UnstageResult<void>> unstage_path_task(UnstageRun run, std::string path_text);

// Unstages the node at `path` and what lies below it.
asio::awaitable<UnstageResult<void>> unstage_walk(UnstageRun run, RepoPath path);

// Writes the unstaged value into every node below `directory`, reporting each file.
asio::awaitable<UnstageResult<void>> unstage_subtree(UnstageRun run, NodeId directory);

}  // namespace vesk::revision

// The walk that selects what a clone writes: one worker task per node block of the revision state,
// each fed by a bounded queue of its own, so that every block is read once however many directories
// it holds. A worker follows sibling chains while they stay in its block and hands them over to the
// block they cross into; directories start new chains, files go to the clone's file writer over one
// channel, link nodes get a task that walks the linked repository's pinned state the same way into
// the link's directory, and files reached through the dependencies of the requested root files are
// followed as far as the clone's dependency options allow. The walk ends when no scheduled item is
// left, or at its first failure, which stops every block. Shared by reference among its tasks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/runtime/channel.h"
#include "base/runtime/notify.h"
#include "revision/clone/clone_file.h"
#include "revision/clone/clone_prefetch.h"
#include "revision/node/child_walk_check.h"
#include "revision/state/state.h"

namespace vesk::revision {

// Items a block's queue holds before scheduling hands the rest to a waiting sender task.
inline constexpr size_t kCloneBlockQueue = 100;

// One file for the file writer: written at `path` below the working-tree root of `repository`,
// whose stores hold its content.
struct CloneFileMessage {
  RepositoryRef repository;
  RepoPath path;
  Node node;
};
using CloneFileSender = base::Sender<CloneFileMessage>;

// What the clone follows from its root files; shared by every dependency item of one walk.
struct CloneDependencyOptions {
  std::vector<std::string> tags;  // empty: every dependency counts
  uint32_t depth_limit = 0;       // 0: no limit
  bool recursive = false;         // dependencies of dependencies are followed too

  // True the first time `node` is offered.
  bool visit(NodeId node);
  size_t visited_count();

 private:
  std::mutex mutex_;
  std::unordered_set<NodeId> visited_;
};
using CloneDependencyOptionsRef = std::shared_ptr<CloneDependencyOptions>;

// One scheduled node. Tree items start a sibling chain at `node` inside the directory `path`;
// dependency items stand for the file at `path` itself and skip the parent check.
struct CloneWalkItem {
  CloneDependencyOptionsRef dependency;  // none for tree items
  RepoPath path;
  NodeId node = 0;
  NodeId expected_parent = kNoNode;
  uint32_t depth = 0;
  ChildWalkCheck check;
  bool follow_dependencies = false;
  bool any_included = false;  // an entry of the chain's directory passed the view
};

class CloneWalk {
 public:
  // `mount` is the working-tree directory the walked state's root (or mounted directory) lands
  // in: empty for the clone's own repository, the link's path for a linked one.
  CloneWalk(RepositoryRef repository, StateRef state, RepoPath mount, CloneFileSettings settings, ClonePassRef pass,
            CloneFileSender files);

  const RepositoryRef repository;
  const StateRef state;
  const RepoPath mount;
  const CloneFileSettings settings;
  const ClonePassRef pass;

  bool aborted() const { return aborted_.load(std::memory_order_acquire); }
  uint64_t pending() const { return pending_.load(std::memory_order_acquire); }
  // The file channel, while the walk's owner has not let it go.
  std::optional<CloneFileSender> files();
  // Lets the file and prefetch channels go, so that their readers see them close once every walk
  // has ended.
  void release_files();
  // Also offers every file's content to `prefetch`; linked walks inherit it.
  void set_prefetch(ClonePrefetchOffers prefetch);
  std::optional<ClonePrefetchOffers> prefetch();

 private:
  friend void schedule_clone_node(const std::shared_ptr<CloneWalk>& walk, CloneWalkItem item);
  friend void finish_clone_node(CloneWalk& walk);
  friend void fail_clone_walk(CloneWalk& walk, error_set::Traced<error_set::CloneError> error);
  friend void hold_clone_node(CloneWalk& walk);
  friend asio::awaitable<CloneResult<void>> wait_clone_walk(CloneWalk& walk);

  void drop_block_queues();

  std::mutex blocks_mutex_;
  std::unordered_map<uint64_t, base::Sender<CloneWalkItem>> blocks_;
  std::atomic<uint64_t> pending_{0};
  std::mutex failure_mutex_;
  std::optional<error_set::Traced<error_set::CloneError>> failure_;
  std::atomic<bool> aborted_{false};
  std::mutex files_mutex_;
  std::optional<CloneFileSender> files_;
  std::optional<ClonePrefetchOffers> prefetch_;
  base::Notify wake_;
};
using CloneWalkRef = std::shared_ptr<CloneWalk>;

CloneWalkRef new_clone_walk(RepositoryRef repository, StateRef state, RepoPath mount, CloneFileSettings settings,
                            ClonePassRef pass, CloneFileSender files);

// Queues `item` to the worker of its node's block (started on first use); never waits. Dropped
// once the walk has failed.
void schedule_clone_node(const CloneWalkRef& walk, CloneWalkItem item);
// Counts one unit of work that is not an item (a link task, or the owner while it schedules).
void hold_clone_node(CloneWalk& walk);
// Ends one scheduled item or held unit; the last one ends the walk.
void finish_clone_node(CloneWalk& walk);
// Stops the walk with `error` unless it failed already (then `error` is dropped).
void fail_clone_walk(CloneWalk& walk, error_set::Traced<error_set::CloneError> error);
// Waits until the walk has ended: success, or its first failure.
asio::awaitable<CloneResult<void>> wait_clone_walk(CloneWalk& walk);

// A tree item for the first child of `directory` (a node whose `child` field is `first_child`);
// none when the directory has no children.
std::optional<CloneWalkItem> first_child_item(NodeId directory, NodeId first_child, RepoPath path);

// The working-tree path of `path` (a path of the walked state) below the walk's mount.
RepoPath clone_walk_target(const CloneWalk& walk, const RepoPath& path);

}  // namespace vesk::revision

/*
 * Walks the node tree of one revision state and turns it into directory creations, messages to a
 * file writer and nested walks for links. schedule_clone_node routes an item to the queue of the
 * node block it lies in, and that queue's worker reads the block once, then handles its items,
 * scheduling further ones as it finds children, siblings and dependencies. A pending count covers
 * scheduled items and link tasks, and wait_clone_walk returns when it reaches zero or when a
 * failure is recorded. New work has to be held before the work that found it is finished, or the
 * count touches zero early. A link's walk has its own count, but shares the parent's pass and file
 * queue.
 */
#include "revision/clone/clone_walk.h"

#include <string>
#include <utility>

#include <fmt/core.h>

#include "base/call_event.h"
#include "base/log/log.h"
#include "base/runtime/spawn.h"
#include "error_set/convert.h"
#include "revision/clone/clone_tree.h"
#include "revision/content/call_settings.h"
#include "revision/content/state_content_access.h"
#include "revision/dependency/dependency_traversal.h"
#include "revision/dependency/file_dependencies.h"
#include "revision/filter/repository_directory_report.h"
#include "revision/path/node_name_join.h"
#include "revision/path/resolve.h"
#include "revision/realize/filesystem_operations.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/state_load.h"
#include "revision/util/hashing.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::CloneError;
using error_set::Traced;

constexpr std::string_view kCloneWalkTarget = "vesk_revision::repository::clone";
constexpr std::string_view kCloneWalkNodeBlock = "Failed to deserialize revision state node block";
constexpr std::string_view kCloneWalkNodeName = "Failed to deserialize node name";
// Reported in both cases where a file can't be handed over: the walk has already given up its
// sender, or the queue refuses the message.
constexpr std::string_view kWriterGone = "Recursion task failed";

bool walk_is_directory(const Node& node) { return (node.flags & (node_flags::File | node_flags::Link)) == 0; }

Traced<CloneError> internal(std::string text) { return error_set::internal_from_text<CloneError>(std::move(text)); }

std::string directory_failure(const RepositoryContext& repository, const RepoPath& path) {
  return fmt::format("Failed to create directory {}", join_repo_path(repository.filesystem()->root(), path).native());
}

// A directory of the working tree made with its missing parents, unless the call only looks.
asio::awaitable<CloneResult<void>> ensure_working_directory(const CloneWalk& walk, const RepoPath& path) {
  const RepoPath target = clone_walk_target(walk, path);
  if (walk.settings.dry_run) {
    VESK_LOG_INFO(kCloneWalkTarget, "{}", join_repo_path(walk.repository->filesystem()->root(), target).native());
    co_return CloneResult<void>{};
  }
  auto made = co_await create_dir_all(*walk.repository->filesystem(), target);
  co_return forward_with<CloneError>(std::move(made), [&] { return directory_failure(*walk.repository, target); });
}

// Hands one file to the file writer, counting it as found; waits while the writer's queue is full.
asio::awaitable<CloneResult<void>> send_file(CloneWalk& walk, const RepoPath& path, const Node& node) {
  walk.pass->files_found.fetch_add(1, std::memory_order_relaxed);
  walk.pass->bytes_found.fetch_add(node.size, std::memory_order_relaxed);
  // A copy of the sender, taken under the walk's lock and kept for the whole call: the lock isn't
  // held while the send waits, and a release_files in the meantime doesn't pull the sender away.
  std::optional<CloneFileSender> files = walk.files();
  if (!files) co_return std::unexpected(internal(std::string(kWriterGone)));
  // Content the queue has no room for is fetched by the file's own write.
  std::optional<ClonePrefetchOffers> prefetch = walk.prefetch();
  // The offer is only a head start, so its result is dropped. An empty file has no content to
  // fetch.
  if (prefetch && node.size != 0) (void)prefetch->offer(walk.repository, node.address);
  CloneFileMessage message{walk.repository, clone_walk_target(walk, path), node};
  // Counted before the send, so that a message is never in the queue uncounted; a refused send
  // takes the count back.
  walk.pass->files_queued.fetch_add(1, std::memory_order_relaxed);
  const bool sent = co_await files->send(std::move(message));
  if (!sent) {
    walk.pass->files_queued.fetch_sub(1, std::memory_order_relaxed);
    co_return std::unexpected(internal(std::string(kWriterGone)));
  }
  co_return CloneResult<void>{};
}

// Event 136: `dependency` was reached from `file`, carrying `tags`.
void send_dependency_found(const RepoPath& file, const RepoPath& dependency, const std::vector<std::string>& tags) {
  // Owns everything the event data points to. The strings are copied because the path and tag
  // references belong to the walk, which goes on once the event has been handed over.
  struct Texts {
    std::string file;
    std::string dependency;
    std::vector<std::string> tags;
    std::vector<VeskCString> views;
  };
  auto texts = std::make_shared<Texts>(Texts{std::string(file.text()), std::string(dependency.text()), tags, {}});
  // The views are built only after the tags have reached their final place: a short string may
  // keep its characters inside the object, so moving it afterwards would leave a view pointing at
  // the old place.
  texts->views.reserve(texts->tags.size());
  for (const std::string& tag : texts->tags) texts->views.push_back(VeskCString{tag.c_str(), tag.size()});
  VeskCloneDependencyEventData data{};
  data.file = VeskCString{texts->file.c_str(), texts->file.size()};
  data.dependency = VeskCString{texts->dependency.c_str(), texts->dependency.size()};
  data.tags = VeskCStringArray{texts->views.empty() ? nullptr : texts->views.data(), texts->views.size()};
  base::send_call_event_data(VESK_EVENT_CLONE_DEPENDENCY_FOUND, data, std::move(texts));
}

// Schedules the dependencies of the file of `item` that the clone's options select.
asio::awaitable<CloneResult<void>> expand_dependencies(const CloneWalkRef& walk, const CloneWalkItem& item) {
  // The options object is shared by the items that descend from the same start, so its visited set
  // spans all block workers.
  CloneDependencyOptions& options = *item.dependency;
  if (!item.follow_dependencies) co_return CloneResult<void>{};
  // A limit of 0 means no limit. With a limit of 2, files at depth 0 and 1 are expanded and yield
  // items of depth 1 and 2; a file at depth 2 is still written, but its own dependencies are not
  // read.
  if (options.depth_limit != 0 && item.depth >= options.depth_limit) co_return CloneResult<void>{};
  auto read = co_await read_file_dependencies(walk->repository, walk->state, item.node, std::string(kDependenciesKey));
  VESK_CO_TRY(list, forward<CloneError>(std::move(read), ""));
  StateRepositoryRef states = repository_states(walk->repository);
  for (const DependencyEntry& entry : list) {
    if (!passes_tag_filter(entry, options.tags)) continue;
    // The tag test comes first, so an entry turned down for its tags is not marked as visited and
    // can still be reached through another file whose entry passes. Marking before scheduling also
    // ends cycles: when A needs B and B needs A, A is not scheduled a second time as a dependency.
    if (!options.visit(entry.node)) continue;
    auto located = co_await node_path_in_state(walk->state, *states, entry.node);
    VESK_CO_TRY(text, forward<CloneError>(std::move(located), "Failed to resolve dependency path"));
    auto parsed = repo_path_from_relative(text);
    VESK_CO_TRY(path, forward_with<CloneError>(std::move(parsed), [&] { return fmt::format("Invalid path: {}", text); }));
    // Dependency items don't go through process_chain, so its check for the repository directory
    // has to be made here, before anything is announced or created.
    if (repository_directory_reported(clone_walk_target(*walk, path))) continue;
    send_dependency_found(item.path, path, entry.tags);
    if (!walk->settings.dry_run) {
      RepoPath parent = clone_walk_target(*walk, path);
      parent_view(parent);
      if (!parent.is_root()) (void)co_await create_dir_all(*walk->repository->filesystem(), parent);
    }
    CloneWalkItem next;
    next.dependency = item.dependency;
    next.path = std::move(path);
    next.node = entry.node;
    // The node is reached by reference and not down its parent's chain, so there is no parent to
    // check it against.
    next.expected_parent = kNoNode;
    next.depth = item.depth + 1;
    // Without the recursive option the dependency itself is written, but expansion stops there.
    next.follow_dependencies = options.recursive;
    schedule_clone_node(walk, std::move(next));
  }
  co_return CloneResult<void>{};
}

// Here the item's path is the file's own path, while in process_chain it is the path of the
// directory that holds the chain. A file the view excludes is not written, yet its dependencies
// are still followed.
asio::awaitable<CloneResult<void>> process_dependency(const CloneWalkRef& walk, const NodeBlock& block,
                                                      const CloneWalkItem& item) {
  const Node node = block.read_node(node_slot_of(item.node));
  if ((node.flags & node_flags::File) != 0 && !excluded_by_view(*walk->repository, item.path, false)) {
    VESK_CO_TRY_VOID(co_await send_file(*walk, item.path, node));
  }
  co_return co_await expand_dependencies(walk, item);
}

asio::awaitable<void> clone_walk_link_task(CloneWalkRef parent, Node link, RepoPath path);

// A sibling chain from the item's node, as far as it stays in this block; the rest is handed on.
asio::awaitable<CloneResult<void>> process_chain(const CloneWalkRef& walk, uint64_t block_number,
                                                 const NodeBlock& block, CloneWalkItem item) {
  NodeId id = item.node;
  while (true) {
    const Node node = block.read_node(node_slot_of(id));
    // Checked before the view is asked, so a node that is out of place fails the walk even where
    // it would have been left out.
    auto checked = check_child_parent(node, id, item.expected_parent, item.check);
    VESK_CO_TRY_VOID(forward<CloneError>(std::move(checked), "invalid node hierarchy in revision state"));
    auto joined = child_path(item.path, block, id);
    VESK_CO_TRY(path, forward<CloneError>(std::move(joined), kCloneWalkNodeName));

    // Whatever a state names, nothing is written into the repository's own directory.
    if (!repository_directory_reported(clone_walk_target(*walk, path)) &&
        !excluded_by_view(*walk->repository, path, walk_is_directory(node))) {
      // Remembered in the item, not in a local, because the chain may go on in another block and
      // only its last part decides whether the directory would be missing.
      item.any_included = true;
      if ((node.flags & node_flags::File) != 0) {
        VESK_CO_TRY_VOID(co_await send_file(*walk, path, node));
      } else if ((node.flags & node_flags::Link) != 0) {
        if (!walk->aborted()) {
          // Held before the task starts. If the task took its own hold, the current item could
          // finish first, bring the count to zero and end the walk with the link still to do.
          hold_clone_node(*walk);
          base::spawn(clone_walk_link_task(walk, node, std::move(path)));
        }
      } else if (!is_chain_node(node.child)) {
        VESK_CO_TRY_VOID(co_await ensure_working_directory(*walk, path));
      } else {
        // A real run doesn't create a directory with children at this point; a dry run still has
        // to log its path.
        if (walk->settings.dry_run) {
          VESK_CO_TRY_VOID(co_await ensure_working_directory(*walk, path));
        }
        // Always has a value here, since the branch is reached only when the child is a chain
        // node.
        auto first = first_child_item(id, node.child, std::move(path));
        schedule_clone_node(walk, std::move(*first));
      }
    }

    if (!is_chain_node(node.sibling)) break;
    // A worker has only its own block loaded. The item moves on with its path, expected parent,
    // check state and any_included flag, and this part returns before the empty-directory test,
    // which therefore runs once, at the end of the chain.
    if (node_block_of(node.sibling) != block_number) {
      item.node = node.sibling;
      schedule_clone_node(walk, std::move(item));
      co_return CloneResult<void>{};
    }
    id = node.sibling;
  }
  // A directory whose every entry the view leaves out still appears, empty.
  if (!item.any_included && !item.path.is_root()) {
    VESK_CO_TRY_VOID(co_await ensure_working_directory(*walk, item.path));
  }
  co_return CloneResult<void>{};
}

// Serves one block until its queue closes. Its reference to the walk and the senders kept in the
// walk hold each other alive, which is why drop_block_queues must run for the worker to end.
asio::awaitable<void> clone_block_worker(CloneWalkRef walk, uint64_t block_number,
                                         base::Receiver<CloneWalkItem> items) {
  StateRepositoryRef states = repository_states(walk->repository);
  auto loaded = co_await read_node_name_entry(walk->state, *states, block_number);
  if (!loaded) {
    fail_clone_walk(*walk, forward<CloneError>(std::move(loaded), kCloneWalkNodeBlock).error());
  }
  while (auto item = co_await items.receive()) {
    // After a failed load or an abort the items are still received and finished, just not
    // processed; otherwise their holds would stay in the pending count.
    if (loaded && !walk->aborted()) {
      CloneResult<void> processed{};
      if (item->dependency != nullptr) {
        processed = co_await process_dependency(walk, **loaded, *item);
      } else {
        processed = co_await process_chain(walk, block_number, **loaded, std::move(*item));
      }
      if (!processed) fail_clone_walk(*walk, std::move(processed.error()));
    }
    finish_clone_node(*walk);
  }
}

// Takes over the hold made by schedule_clone_node. Once the item is sent, the worker gives the
// hold back; if the queue refuses it, that happens here, so it is returned exactly once either
// way.
asio::awaitable<void> send_clone_node_deferred(CloneWalkRef walk, base::Sender<CloneWalkItem> sender,
                                               CloneWalkItem item) {
  const bool sent = co_await sender.send(std::move(item));
  if (!sent) finish_clone_node(*walk);
}

// The linked repository's pinned state written into the link's directory by a walk of its own.
// Resolution failures that mean "no access" skip the link; every other failure fails the parent.
asio::awaitable<CloneResult<void>> clone_link(const CloneWalkRef& parent, const Node& link, const RepoPath& path) {
  const base::Id16 linked_id = link.address.id;
  const RepoPath directory = clone_walk_target(*parent, path);
  RepositoryRef source = parent->repository;
  VESK_CO_TRY(resolved, co_await resolve_clone_link(std::move(source), link, directory));
  if (!resolved) co_return CloneResult<void>{};
  RepositoryRef linked = std::move(resolved->repository);
  StateRef state = std::move(resolved->state);
  StateRepositoryRef states = repository_states(linked);

  const auto full = join_repo_path(parent->repository->filesystem()->root(), directory);
  VESK_LOG_INFO(kCloneWalkTarget, "Clone link {} in {}", base::id16_to_hex_string(linked_id), full.native());
  if (!parent->settings.dry_run) {
    // The pass is shared with nested walks, so a directory already made is not made again. It is
    // noted only after success, before the error is passed on.
    const uint64_t hash = hash_bytes_xxh3(full.native());
    if (!parent->pass->directory_made(hash)) {
      auto made = co_await create_dir_all(*parent->repository->filesystem(), directory);
      if (made) parent->pass->note_directory(hash);
      VESK_CO_TRY_VOID(forward_with<CloneError>(std::move(made), [&] {
        return fmt::format("Failed to create directory {}", full.native());
      }));
    }
  }

  std::optional<CloneFileSender> files = parent->files();
  if (!files) co_return std::unexpected(internal(std::string(kWriterGone)));
  CloneWalkRef nested = new_clone_walk(linked, state, directory, parent->settings, parent->pass, std::move(*files));
  // Set before the first item is scheduled, so that the nested walk's first files are offered for
  // prefetching too.
  if (std::optional<ClonePrefetchOffers> prefetch = parent->prefetch()) nested->set_prefetch(std::move(*prefetch));
  auto mounted = co_await read_node_in_state(state, *states, link.child);
  VESK_CO_TRY(node, forward<CloneError>(std::move(mounted), kCloneWalkNodeBlock));
  // Paths in the nested walk start empty at the mounted directory, and the mount places them below
  // the link. If that directory has no children, nothing is scheduled, the count stays zero and
  // the wait returns at once.
  if (auto first = first_child_item(link.child, node.child, empty_repo_path())) {
    schedule_clone_node(nested, std::move(*first));
  }
  auto walked = co_await wait_clone_walk(*nested);
  // After a failure the wait returns while tasks of the nested walk may still be running and
  // keeping it alive. Taking its sender away keeps them from holding the writer's queue open
  // through the walk.
  nested->release_files();
  co_return walked;
}

// Runs detached, so it takes its arguments by value; clone_link may then use references into this
// frame. The failure is recorded before the hold is given back, so the parent can't see a count of
// zero without also seeing the failure.
asio::awaitable<void> clone_walk_link_task(CloneWalkRef parent, Node link, RepoPath path) {
  auto linked = co_await clone_link(parent, link, path);
  if (!linked) fail_clone_walk(*parent, std::move(linked.error()));
  finish_clone_node(*parent);
}

}  // namespace

// Test and insertion happen under one lock: when two workers reach the same node together, only
// one gets true and schedules it.
bool CloneDependencyOptions::visit(NodeId node) {
  std::lock_guard guard(mutex_);
  return visited_.insert(node).second;
}

size_t CloneDependencyOptions::visited_count() {
  std::lock_guard guard(mutex_);
  return visited_.size();
}

CloneWalk::CloneWalk(RepositoryRef repository, StateRef state, RepoPath mount, CloneFileSettings settings,
                     ClonePassRef pass, CloneFileSender files)
    : repository(std::move(repository)),
      state(std::move(state)),
      mount(std::move(mount)),
      settings(settings),
      pass(std::move(pass)),
      files_(std::move(files)) {}

std::optional<CloneFileSender> CloneWalk::files() {
  std::lock_guard guard(files_mutex_);
  return files_;
}

void CloneWalk::release_files() {
  // Declared before the guard, so they are destroyed after it: the sender and the prefetch handle
  // are let go once the mutex is free.
  std::optional<CloneFileSender> released;
  std::optional<ClonePrefetchOffers> released_prefetch;
  std::lock_guard guard(files_mutex_);
  released.swap(files_);
  released_prefetch.swap(prefetch_);
}

void CloneWalk::set_prefetch(ClonePrefetchOffers prefetch) {
  std::lock_guard guard(files_mutex_);
  prefetch_.emplace(std::move(prefetch));
}

std::optional<ClonePrefetchOffers> CloneWalk::prefetch() {
  std::lock_guard guard(files_mutex_);
  return prefetch_;
}

void CloneWalk::drop_block_queues() {
  // Outlives the inner scope, so the senders are destroyed without the lock. Calling this again on
  // an emptied map does nothing.
  std::unordered_map<uint64_t, base::Sender<CloneWalkItem>> dropped;
  {
    std::lock_guard guard(blocks_mutex_);
    dropped.swap(blocks_);
  }
}

CloneWalkRef new_clone_walk(RepositoryRef repository, StateRef state, RepoPath mount, CloneFileSettings settings,
                            ClonePassRef pass, CloneFileSender files) {
  return std::make_shared<CloneWalk>(std::move(repository), std::move(state), std::move(mount), settings,
                                     std::move(pass), std::move(files));
}

// Callable from a block worker, whose next item often lies in its own block. Waiting there for
// room in a full queue would block that queue's only reader, hence the separate sending task. The
// hold is taken before the item is visible to a worker, which might otherwise finish it before it
// was counted.
void schedule_clone_node(const CloneWalkRef& walk, CloneWalkItem item) {
  if (walk->aborted()) return;
  hold_clone_node(*walk);
  const uint64_t block = node_block_of(item.node);
  std::optional<base::Sender<CloneWalkItem>> deferred;
  std::optional<base::Receiver<CloneWalkItem>> started;
  {
    std::lock_guard guard(walk->blocks_mutex_);
    auto found = walk->blocks_.find(block);
    if (found == walk->blocks_.end()) {
      auto [sender, receiver] = base::bounded_channel<CloneWalkItem>(kCloneBlockQueue);
      found = walk->blocks_.emplace(block, std::move(sender)).first;
      started.emplace(std::move(receiver));
    }
    // A full queue is served by a task that waits for room, so that scheduling never waits.
    if (!found->second.try_send(item)) deferred.emplace(found->second);
  }
  if (started) base::spawn(clone_block_worker(walk, block, std::move(*started)));
  if (deferred) base::spawn(send_clone_node_deferred(walk, std::move(*deferred), std::move(item)));
}

void hold_clone_node(CloneWalk& walk) { walk.pending_.fetch_add(1, std::memory_order_acq_rel); }

// Each hold needs exactly one finish. For example, an item alone in the walk has count 1,
// scheduling two children makes it 3, and its own finish leaves 2; the finish that finds 1 is the
// last and wakes the waiter.
void finish_clone_node(CloneWalk& walk) {
  if (walk.pending_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // Needed after an abort as well: a schedule that passed the abort check just before the failure
  // may have opened a new queue after the failure dropped the others.
  walk.drop_block_queues();
  walk.wake_.notify_one();
}

void fail_clone_walk(CloneWalk& walk, Traced<CloneError> error) {
  {
    std::lock_guard guard(walk.failure_mutex_);
    if (walk.aborted_.load(std::memory_order_acquire)) return;
    // Stored before the flag is raised, so whoever sees the walk aborted finds a failure to read.
    // The check above, under the same mutex, keeps the first failure and drops later ones.
    walk.failure_ = std::move(error);
    walk.aborted_.store(true, std::memory_order_release);
  }
  walk.drop_block_queues();
  walk.wake_.notify_one();
}

asio::awaitable<CloneResult<void>> wait_clone_walk(CloneWalk& walk) {
  while (true) {
    // Tested before the count, because an aborted walk also drains to zero and would then pass for
    // a success. The failure is copied, so it stays in the walk, and tasks still running are not
    // waited for.
    if (walk.aborted()) {
      std::lock_guard guard(walk.failure_mutex_);
      co_return std::unexpected(*walk.failure_);
    }
    if (walk.pending() == 0) co_return CloneResult<void>{};
    co_await walk.wake_.notified();
  }
}

// None for a directory without children; callers treat that as nothing to walk. The check state is
// tied to the directory and travels with the item along the whole chain.
std::optional<CloneWalkItem> first_child_item(NodeId directory, NodeId first_child, RepoPath path) {
  if (!is_chain_node(first_child)) return std::nullopt;
  CloneWalkItem item;
  item.path = std::move(path);
  item.node = first_child;
  item.expected_parent = directory;
  item.check = ChildWalkCheck::for_directory(directory);
  return item;
}

// Turns a path inside the state, which the view rules see, into one in the working tree, which the
// filesystem and the file writer use. With mount "ext/lib", "src/a.c" becomes "ext/lib/src/a.c"
// and the root becomes "ext/lib"; with a root mount the path is unchanged.
RepoPath clone_walk_target(const CloneWalk& walk, const RepoPath& path) {
  if (walk.mount.is_root()) return path;
  if (path.is_root()) return walk.mount;
  return repo_path_from_parts(walk.mount.text(), path.text());
}

}  // namespace vesk::revision

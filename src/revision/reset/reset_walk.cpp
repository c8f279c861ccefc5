/*
 * Walks the target state's tree and brings the working tree in line with it. `reset_node` filters
 * a node, clears its dirty marks and then picks a route: files become jobs for the file tasks,
 * directories go to `reset_walk`, and links switch to the linked repository and continue there.
 * `reset_walk` calls `reset_node` for the children, so the two recurse into each other, with
 * subdirectories running as concurrent tasks up to a shared limit. A directory is purged of
 * unknown entries after its children have been handled without error. File contents are not
 * written here, so a finished walk means that the jobs are queued, not that they are done.
 */
#include "revision/reset/reset_walk.h"

#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/runtime/blocking.h"
#include "base/runtime/join_set.h"
#include "error_set/messages/context.h"
#include "revision/content/call_switches.h"
#include "revision/content/content_file_write.h"
#include "revision/content/state_content_access.h"
#include "revision/diff/diff_filter.h"
#include "revision/filter/filter.h"
#include "revision/filter/repository_directory_report.h"
#include "revision/node/child_walk_check.h"
#include "revision/repository/remote_connect.h"
#include "revision/reset/reset_file_tasks.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/node_marks.h"
#include "revision/state/state_load.h"
#include "revision/util/dir_status.h"
#include "revision/util/join_failure.h"
#include "revision/util/unlinked_target.h"

namespace vesk::revision {
namespace {

using error_set::FileResetError;

// Compared with the count before the increment: 10000 still starts a task, 10001 makes the walk
// handle the node itself. The count is shared by the whole reset, not kept per directory.
constexpr uint64_t kMaxSpawnedNodes = 10000;
constexpr uint16_t kBothFilters = kIgnoreFilterBit | kViewFilterBit;
// Clears bits 0x0008 to 0x0200: flags 0x004F become 0x0007.
constexpr NodeFlags kResetWalkClearDirtyMarks = 0xFC07;
// Clears bit 0x0008 alone: flags 0x004F become 0x0047.
constexpr NodeFlags kResetWalkClearDirtyBit = 0xFFF7;
constexpr std::string_view kResetWalkDeserializeRevisionState = "Failed to deserialize revision state";
constexpr std::string_view kRecursionTaskFailed = "Recursion task failed";

// Ends the upward walk at the root or when a node has no parent.
bool walk_proper_parent(NodeId id) { return id != kRootNode && id != kNoNode; }

error_set::Traced<FileResetError> invalid_arguments(std::string text,
                                                    std::source_location loc = std::source_location::current()) {
  return error_set::make_traced(FileResetError(error_set::InvalidArguments{std::move(text)}), loc);
}

// For a task that did not run to its end; an error that the task returned is passed on separately
// with its own text.
error_set::Traced<FileResetError> recursion_failed(const base::JoinError& error,
                                                   std::source_location loc = std::source_location::current()) {
  return error_set::trace_error_with_message<FileResetError>(join_failure_of(error), kRecursionTaskFailed, loc);
}

// Clears the dirty marks of the ancestors from `id` upwards while they have no dirty child left;
// the root is never cleaned.
asio::awaitable<FileResetResult<void>> clean_walk_ancestors(const ResetScope& scope, StateRepository& states, NodeId id) {
  while (walk_proper_parent(id)) {
    // Checked before the ancestor is changed: one remaining dirty child means that this node and
    // those above it must stay marked.
    auto dirty = co_await find_dirty_child(scope.staged, states, id);
    VESK_CO_TRY(has_dirty, forward<FileResetError>(std::move(dirty), "Failed to check dirty children"));
    if (has_dirty) break;
    auto loaded = co_await get_node_block(scope.staged, states, node_block_of(id));
    VESK_CO_TRY(block, forward<FileResetError>(std::move(loaded), "Failed to get parent block"));
    NodeId parent = kNoNode;
    change_node_block(*scope.staged, block, node_block_of(id), [&](NodeBlockData& data) {
      Node record = data.node(node_slot_of(id));
      // A staged ancestor keeps its other marks and loses the dirty bit alone.
      const NodeFlags mask = (record.flags & node_flags::Staged) != 0 ? kResetWalkClearDirtyBit : kResetWalkClearDirtyMarks;
      record.flags = NodeFlags(record.flags & mask);
      parent = record.parent;
      data.set_node(node_slot_of(id), record);
    });
    id = parent;
  }
  co_return FileResetResult<void>{};
}

// Steps 2 and 3 of the node reset: the node's own dirty marks in the state to correct.
asio::awaitable<FileResetResult<void>> clear_own_dirty_marks(const ResetScope& scope, NodeId id) {
  StateRepositoryRef states = repository_states(scope.repository);
  auto loaded = co_await get_node_block(scope.staged, *states, node_block_of(id));
  // The id comes from the target but is looked up in the staged state. If its block cannot be
  // loaded there, the node is taken to have no marks to clear and the reset goes on.
  if (!loaded) co_return FileResetResult<void>{};
  NodeBlockRef block = std::move(*loaded);
  const Node record = block->read_node(node_slot_of(id));
  // Stops the reset of this node before a file job is queued or a directory is entered.
  if ((record.flags & node_flags::Staged) != 0) {
    co_return std::unexpected(invalid_arguments("Failed to reset staged node"));
  }
  // A clean node leaves its block and its ancestors untouched, so a reset without changes does not
  // mark the state as changed.
  if ((record.flags & node_flags::Dirty) == 0) co_return FileResetResult<void>{};
  NodeId parent = kNoNode;
  change_node_block(*scope.staged, block, node_block_of(id), [&](NodeBlockData& data) {
    // Read again inside the write, since the earlier copy was taken outside it.
    Node current = data.node(node_slot_of(id));
    current.flags = NodeFlags(current.flags & kResetWalkClearDirtyMarks);
    parent = current.parent;
    data.set_node(node_slot_of(id), current);
  });
  // The node's own marks had to go first; otherwise its parent would still find a dirty child and
  // the climb would end at once.
  co_return co_await clean_walk_ancestors(scope, *states, parent);
}

// Continues the reset inside a linked repository. The link's address supplies both the repository
// id and the address of the state to reset to, and the path stays the same, so the linked tree
// lands in the directory where the link sits.
asio::awaitable<FileResetResult<void>> reset_link(ResetScope scope, RepoPath path, Node node) {
  const base::Id16 linked_id = node.address.id;
  RepositoryRef linked = co_await connect_repository_remote(scope.repository, linked_id);
  StateRepositoryRef linked_states = repository_states(linked);
  auto target = co_await deserialize_state(node.address.address, *linked_states);
  VESK_CO_TRY(linked_target, forward<FileResetError>(std::move(target), kResetWalkDeserializeRevisionState));
  // Stand-by choice: if the staged state does not lead to the same repository at this path, marks
  // are looked up in the linked target itself.
  StateRef to_correct = linked_target;
  StateRepositoryRef states = repository_states(scope.repository);
  auto found = co_await find_node_link(scope.staged, *states, path.text());
  // The repository ids must match, because the state address found is loaded from the linked
  // repository's own store.
  if (found && found->repository_id == linked_id) {
    auto staged = co_await deserialize_state(found->state_address, *linked_states);
    VESK_CO_TRY(linked_staged, forward<FileResetError>(std::move(staged), kResetWalkDeserializeRevisionState));
    to_correct = std::move(linked_staged);
  }
  // Counted here because `reset_node` hands links over before it reaches its own count; a link
  // whose states fail to load is not counted.
  scope.progress->reset_directories.fetch_add(1, std::memory_order_relaxed);
  // The walk enters the linked state at the link's `child` node, which need not be that state's
  // root.
  auto start = co_await read_node_in_state(linked_target, *linked_states, node.child);
  VESK_CO_TRY(start_record, forward<FileResetError>(std::move(start), kResetWalkDeserializeRevisionState));
  ResetScope inner = scope;
  // Repository, target and staged state change together, since node ids below this point belong to
  // the linked repository. The counters, queue and options remain shared.
  inner.repository = std::move(linked);
  inner.target = linked_target;
  inner.staged = std::move(to_correct);
  co_return co_await reset_walk(std::move(inner), std::move(path), start_record, node.child);
}

// The spawned form of `reset_node`. The caller has already raised `pending_nodes`; this task
// lowers it once the whole subtree has been walked.
asio::awaitable<FileResetResult<void>> reset_child_task(std::string name, ResetScope scope, RepoPath path, Node node,
                                                        NodeId id) {
  // Taken before `scope` is moved away, as the counter is still needed afterwards.
  ResetProgressRef progress = scope.progress;
  auto result = co_await reset_node(std::move(name), std::move(scope), std::move(path), node, id);
  progress->pending_nodes.fetch_sub(1, std::memory_order_relaxed);
  co_return result;
}

// A directory without children: make sure it exists on disk (one level).
asio::awaitable<FileResetResult<void>> ensure_directory(const ResetScope& scope, const RepoPath& path) {
  if (path.is_root()) co_return FileResetResult<void>{};
  VESK_CO_TRY(root, reset_working_root(*scope.repository));
  auto step = [root, path] {
    // Checked before `mkdir`, which would otherwise follow a linked parent and create the
    // directory outside the tree.
    if (auto checked = refuse_linked_directory(root, path); !checked) return checked.error().code.value();
    const std::filesystem::path absolute = join_to_fs_path(path, root);
    if (::mkdir(absolute.c_str(), 0777) == 0) return 0;
    // Saved at once, because the `stat` below may overwrite `errno`.
    const int code = errno;
    if (code == EEXIST) return 0;
    struct stat metadata {};
    // Creation may fail for another reason although the directory is already there; that counts as
    // success. Otherwise the code from `mkdir` is reported, not the one from `stat`.
    if (::stat(absolute.c_str(), &metadata) == 0 && S_ISDIR(metadata.st_mode)) return 0;
    return code;
  };
  const int failure = co_await base::run_blocking(std::move(step));
  if (failure == 0) co_return FileResetResult<void>{};
  co_return std::unexpected(error_set::trace_error_with_message<FileResetError>(
      std::error_code(failure, std::system_category()), "Failed to create directory"));
}

// What a purge never removes: the repository's own directory, and the temporary files of restores
// running beside it, each renamed into place when complete.
bool kept_by_purge(std::string_view name) {
  return name == ".vesk" || name == ".zub" || name.ends_with(kContentTempSuffix);
}

// Removes the entries of one directory that the target does not list. With children `a` and `b` in
// the target and `a`, `b` and `c` on disk, `c` alone is removed, provided the filters do not
// exclude it. Removals run as tasks and are joined before the function returns success.
asio::awaitable<FileResetResult<void>> purge_directory(const ResetScope& scope, const RepoPath& path,
                                                       const std::vector<std::string>& child_names) {
  VESK_CO_TRY(root, reset_working_root(*scope.repository));
  const std::filesystem::path directory = root / std::string(path.text());
  // A directory reached through a link is not the tree's own: nothing in it is purged.
  auto step = [root, path, directory] {
    struct stat metadata {};
    return refuse_linked_directory(root, path) && ::stat(directory.c_str(), &metadata) == 0;
  };
  const bool readable = co_await base::run_blocking(std::move(step));
  // A directory that is missing or reached through a link is skipped without an error.
  if (!readable) co_return FileResetResult<void>{};
  FileStatusStream entries = spawn_fs_blocking(directory);
  const bool forced = current_call_forces();
  base::JoinSet<FileResetResult<void>> removals;
  for (;;) {
    std::optional<FileStatus> entry = co_await entries.receive();
    if (!entry) break;
    // Comes before the check of `forced`, so even a forced call leaves these entries alone.
    if (kept_by_purge(entry->name)) continue;
    const bool is_directory = S_ISDIR(entry->metadata.st_mode);
    const RepoPath entry_path = repo_path_from_buffers(join_path(path, entry->name));
    // Ignored files and files outside the view stay on disk unless the call forces, just as
    // `reset_node` skips such nodes.
    if (!forced && excluded_by_filters(*scope.repository, entry_path, is_directory, kBothFilters)) continue;
    bool known = false;
    for (const std::string& name : child_names) {
      // Names are compared byte by byte, so an entry that differs in letter case counts as
      // unknown.
      if (name == entry->name) {
        known = true;
        break;
      }
    }
    if (known) continue;
    if (is_directory) {
      scope.progress->deleted_directories.fetch_add(1, std::memory_order_relaxed);
    } else {
      scope.progress->deleted_files.fetch_add(1, std::memory_order_relaxed);
    }
    // Sent, like the counts, when the removal is scheduled; a removal that fails later has already
    // been announced.
    send_reset_path_event(entry_path.text(), ResetPathAction::Deleted, std::nullopt);
    removals.spawn(remove_reset_entry(root, entry_path));
  }
  for (;;) {
    auto outcome = co_await removals.join_next();
    if (!outcome) break;
    // The outer layer tells whether the task itself ran to its end, the inner one whether the
    // removal worked.
    if (!*outcome) co_return std::unexpected(recursion_failed(outcome->error()));
    if (!**outcome) {
      co_return std::unexpected(error_set::add_context(std::move(**outcome).error(), "Failed to remove invalid node"));
    }
  }
  co_return FileResetResult<void>{};
}

}  // namespace

// The order matters: a filtered node returns before its dirty marks are touched, and marks are
// cleared before the node's kind is looked at, so links and directories lose theirs even when
// `no_descend` keeps the reset from entering them.
asio::awaitable<FileResetResult<void>> reset_node(std::string name, ResetScope scope, RepoPath path, Node node,
                                                  NodeId id) {
  if (scope.repository == nullptr) co_return std::unexpected(no_working_tree_error());
  if (repository_directory_reported(path)) co_return FileResetResult<void>{};
  // Forcing bypasses both filters.
  if (!current_call_forces() && excluded_by_filters(*scope.repository, path, is_directory_node(node), kBothFilters)) {
    co_return FileResetResult<void>{};
  }
  VESK_CO_TRY_VOID(co_await clear_own_dirty_marks(scope, id));
  if ((node.flags & node_flags::Link) != 0) {
    if (scope.no_descend) co_return FileResetResult<void>{};
    co_return co_await reset_link(std::move(scope), std::move(path), node);
  }
  if ((node.flags & node_flags::File) != 0) {
    FileResetJob job{std::move(name), scope.repository, scope.target, std::move(path), node, id};
    // Waits while the queue is full, which slows the walk to the pace of the file tasks.
    co_return co_await send_file_job(scope.files, *scope.progress, std::move(job));
  }
  if (scope.no_descend) co_return FileResetResult<void>{};
  scope.progress->reset_directories.fetch_add(1, std::memory_order_relaxed);
  co_return co_await reset_walk(std::move(scope), std::move(path), node, id);
}

// Follows the sibling chain from the node's first child. Subdirectories and links may run as
// tasks, while files are queued in place. The first error ends the chain, but tasks already
// started are still joined before it is returned.
asio::awaitable<FileResetResult<void>> reset_walk(ResetScope scope, RepoPath path, Node node, NodeId id) {
  if (scope.repository == nullptr) co_return std::unexpected(no_working_tree_error());
  // Both the root id and the "no node" value mark an absent child. Such a directory has no files
  // that would bring it into being, so it is created directly.
  if (node.child == kRootNode || node.child == kNoNode) co_return co_await ensure_directory(scope, path);
  StateRepositoryRef states = repository_states(scope.repository);
  base::JoinSet<FileResetResult<void>> children;
  std::vector<std::string> child_names;
  std::optional<error_set::Traced<FileResetError>> recorded;
  ChildWalkCheck check = ChildWalkCheck::for_directory(id);
  for (NodeId child = node.child; child != kRootNode && child != kNoNode;) {
    auto named = co_await node_name_clone(scope.target, *states, child);
    VESK_CO_TRY(name, forward<FileResetError>(std::move(named), "Failed to get node name"));
    const RepoPath child_path = repo_path_from_buffers(join_path(path, name));
    // Stored before `name` is moved into the child's reset; the purge needs the full list.
    child_names.push_back(name);
    auto read = co_await read_node_in_state(scope.target, *states, child);
    if (!read) {
      recorded = error_set::internal_from_text<FileResetError>("Failed deserializing state node block");
      break;
    }
    const Node record = *read;
    // Each record must name this directory as its parent before the walk follows it, so a damaged
    // chain ends in an error and not in a walk through foreign nodes.
    auto parent_ok = check_child_parent(record, child, id, check);
    if (!parent_ok) {
      recorded = forward<FileResetError>(std::move(parent_ok), "Invalid node hierarchy in reset walk").error();
      break;
    }
    if ((record.flags & node_flags::File) == 0) {
      const uint64_t before = scope.progress->pending_nodes.fetch_add(1, std::memory_order_relaxed);
      // Above the limit the child is handled in this coroutine, which bounds the number of tasks
      // and still makes progress. It stays counted in `pending_nodes` while it runs.
      if (before <= kMaxSpawnedNodes) {
        children.spawn(reset_child_task(std::move(name), scope, child_path, record, child));
      } else {
        auto result = co_await reset_node(std::move(name), scope, child_path, record, child);
        scope.progress->pending_nodes.fetch_sub(1, std::memory_order_relaxed);
        if (!result) {
          recorded = std::move(result).error();
          break;
        }
      }
    } else {
      // A file needs no task of its own, since resetting it here amounts to clearing its marks and
      // queueing a job.
      auto result = co_await reset_node(std::move(name), scope, child_path, record, child);
      if (!result) {
        recorded = std::move(result).error();
        break;
      }
    }
    child = record.sibling;
  }
  for (;;) {
    auto outcome = co_await children.join_next();
    if (!outcome) break;
    // Later failures are dropped in favour of the first, but the loop goes on so that no child is
    // left running.
    if (recorded) continue;
    if (!*outcome) {
      recorded = recursion_failed(outcome->error());
    } else if (!**outcome) {
      recorded = std::move(**outcome).error();
    }
  }
  if (recorded) co_return std::unexpected(std::move(*recorded));
  // Reached when no child failed, so an incomplete walk deletes nothing in this directory. File
  // jobs may still be running beside the purge, which is why it spares their temporary files.
  if (!scope.purge) co_return FileResetResult<void>{};
  co_return co_await purge_directory(scope, path, child_names);
}

}  // namespace vesk::revision

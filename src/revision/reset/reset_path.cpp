/*
 * Brings one working-tree path back to a target state. The path is first turned into its on-disk
 * spelling, which then decides the route: the root goes straight to the recursive walk, a path the
 * target holds goes to `reset_node`, and a path the target lacks is handled here by discarding a
 * staged addition, removing the disk entry, or both. When the lookup ends in a linked repository,
 * the scope is switched to that repository's states before the node is reset. Dirty marks are
 * cleared from the bottom up, so a node's own marks must be gone before its ancestors are
 * examined.
 */
#include "revision/reset/reset_path.h"

#include <sys/stat.h>

#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "revision/content/state_content_access.h"
#include "revision/filter/repository_directory_report.h"
#include "revision/path/resolve.h"
#include "revision/repository/remote_connect.h"
#include "revision/reset/reset_file_tasks.h"
#include "revision/scan/vanished_additions.h"
#include "revision/scan/scan_types.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/node_marks.h"
#include "revision/state/node_ref.h"
#include "revision/state/state_load.h"
#include "revision/util/case_variation.h"

namespace vesk::revision {
namespace {

using error_set::FileResetError;

constexpr std::string_view kResetPathTarget = "vesk_revision::file::reset";
// Clears bits 0x0008 to 0x0200 and keeps the rest: flags 0x004F become 0x0007.
constexpr NodeFlags kClearDirtyMarks = 0xFC07;
// Clears bit 0x0008 alone: flags 0x004F become 0x0047.
constexpr NodeFlags kClearDirtyBit = 0xFFF7;
// Keeps the three lowest bits and the highest one; a discarded addition loses everything between
// them.
constexpr NodeFlags kKeepOnDiscard = 0x8007;
// Two bits that must both be set; a node with just one of them is not a dirty addition.
constexpr NodeFlags kDirtyAdd = 0x48;

// False for the two ids that end an upward walk: the root, whose marks stay as they are, and the
// "no node" value.
bool proper_parent(NodeId id) { return id != kRootNode && id != kNoNode; }

// The location is a default argument, so it is taken where the function is called and the trace
// points at the caller.
error_set::Traced<FileResetError> staged_node_error(std::source_location loc = std::source_location::current()) {
  return error_set::make_traced(FileResetError(error_set::InvalidArguments{"Failed to reset staged node"}), loc);
}

// For log text only. The debug line in `reset_paths_to_state` comes before the check for a
// working-tree root, so an unset root needs a printable form.
std::string root_text(const RepositoryContext& repository) {
  return repository.working_tree_root() ? repository.working_tree_root()->native() : std::string("<unset>");
}

// The path as written on disk, relative to the root.
asio::awaitable<FileResetResult<RepoPath>> disk_path(const std::filesystem::path& root, const RepoPath& path) {
  if (path.is_root()) co_return path;
  // A case variation that is found replaces the given text; without one the caller's spelling is
  // kept and the lookup goes on with it. The state lookups that follow use the result, not the
  // path as passed in.
  auto variation = co_await find_path_case_variation(root, path);
  const std::filesystem::path absolute = root / (variation ? *variation : std::string(path.text()));
  auto relative = repo_path_from_fs_path(root.native(), absolute.native());
  co_return forward_with<FileResetError>(std::move(relative),
                                         [&] { return fmt::format("Invalid path {}", path.text()); });
}

// Climbs from `id` towards the root and clears the dirty marks of each ancestor without a dirty
// child. With `a/b/c` just discarded, `b` is cleaned if nothing else under it is dirty; if `a`
// still has another dirty child, the climb ends there and `a` keeps its marks. The child's own
// marks must already be cleared, or the search would find them and stop at once.
asio::awaitable<FileResetResult<void>> clean_ancestors(StateRef staged, StateRepository& states, NodeId id) {
  while (proper_parent(id)) {
    auto dirty = co_await find_dirty_child(staged, states, id);
    VESK_CO_TRY(has_dirty, forward<FileResetError>(std::move(dirty), "Failed to check dirty children"));
    if (has_dirty) break;
    auto loaded = co_await get_node_block(staged, states, node_block_of(id));
    VESK_CO_TRY(block, forward<FileResetError>(std::move(loaded), "Failed to get parent block"));
    NodeId parent = kNoNode;
    change_node_block(*staged, block, node_block_of(id), [&](NodeBlockData& data) {
      Node record = data.node(node_slot_of(id));
      // A staged ancestor loses just the one dirty bit, so its other marks survive; an unstaged
      // one loses the whole dirty group.
      const NodeFlags mask = (record.flags & node_flags::Staged) != 0 ? kClearDirtyBit : kClearDirtyMarks;
      record.flags = NodeFlags(record.flags & mask);
      // The parent is read in the same block access that changes the flags, which saves loading
      // the block again for the next step up.
      parent = record.parent;
      data.set_node(node_slot_of(id), record);
    });
    id = parent;
  }
  co_return FileResetResult<void>{};
}

// Discards a dirty addition from the staged state and cleans its ancestors.
asio::awaitable<FileResetResult<void>> discard_dirty_addition(const ResetScope& scope, NodeId id, Node record) {
  StateRepositoryRef states = repository_states(scope.repository);
  auto loaded = co_await get_node_block(scope.staged, *states, node_block_of(id));
  VESK_CO_TRY(block, forward<FileResetError>(std::move(loaded), "Failed to get staged block"));
  // The flags are re-read inside the write and not taken from `record`, so a change made since the
  // caller read the node is not overwritten.
  block->with_write([&](NodeBlockData& data) {
    Node current = data.node(node_slot_of(id));
    current.flags = NodeFlags(current.flags & kKeepOnDiscard);
    data.set_node(node_slot_of(id), current);
    return data.mark_changed();
  });
  // The block and the state header are both marked, so that the caller's later store covers this
  // change.
  mark_node_block_dirty(*scope.staged, block, node_block_of(id));
  mark_state_header_dirty(*scope.staged);
  // The local copy gets the same mask, so the unlink below works with flags that match the stored
  // node.
  record.flags = NodeFlags(record.flags & kKeepOnDiscard);
  auto discarded = co_await unlink_discarded_node(make_scan_handles(scope.repository, scope.staged), id, record);
  VESK_CO_TRY_VOID(forward<FileResetError>(std::move(discarded), "Failed to discard reset dirty add node"));
  // Runs after the unlink: the discarded node must no longer count as a dirty child of its parent.
  // The parent id comes from the copy read before the node was taken out.
  co_return co_await clean_ancestors(scope.staged, *states, record.parent);
}

// The count and the event go out before the removal is tried, so they announce an attempt, not a
// completed removal.
asio::awaitable<FileResetResult<void>> remove_from_disk(const ResetScope& scope, const RepoPath& path) {
  scope.progress->deleted_files.fetch_add(1, std::memory_order_relaxed);
  send_reset_path_event(path.text(), ResetPathAction::Deleted, std::nullopt);
  VESK_CO_TRY(root, reset_working_root(*scope.repository));
  auto removed = co_await remove_reset_entry(std::move(root), path);
  co_return forward<FileResetError>(std::move(removed), "Failed to remove path");
}

// A path the target does not have.
asio::awaitable<FileResetResult<void>> reset_missing_path(const ResetScope& scope, const RepoPath& path) {
  // Purge alone decides when the staged state yields no node for the path. A node found there
  // changes the outcome: a staged one is an error, a dirty addition is discarded and its file
  // stays unless purge is set, and any other node means the disk entry is removed even without
  // purge.
  bool remove = scope.purge;
  StateRepositoryRef states = repository_states(scope.repository);
  auto found = co_await find_node_link(scope.staged, *states, path.text());
  if (found) {
    auto read = co_await read_node_in_state(scope.staged, *states, found->node);
    VESK_CO_TRY(record, forward<FileResetError>(std::move(read), "Failed to find staged node"));
    // Refused before the state or the disk has been touched.
    if ((record.flags & node_flags::Staged) != 0) co_return std::unexpected(staged_node_error());
    // Both bits are compared, not just tested for non-zero: flags 0x08 give 0x08, which differs
    // from 0x48, so the path counts as a known node and is removed from disk.
    if ((record.flags & kDirtyAdd) != kDirtyAdd) {
      remove = true;
    } else {
      VESK_CO_TRY_VOID(co_await discard_dirty_addition(scope, found->node, record));
    }
  }
  if (!remove) co_return FileResetResult<void>{};
  co_return co_await remove_from_disk(scope, path);
}

// The repository and the target state holding the node the lookup found.
struct ResolvedNode {
  RepositoryRef repository;
  StateRef target;
  // Becomes `scope.staged` for `reset_node`, which clears the dirty marks there.
  StateRef staged;
};

// A node of the scope's own repository keeps the scope's states. For a node of another repository,
// that repository is connected, the target is loaded from the state address in the link, and the
// staged state is resolved through the outer repository, starting from its staged state.
asio::awaitable<FileResetResult<ResolvedNode>> resolve_found(const ResetScope& scope, const NodeLink& link) {
  if (link.repository_id == scope.repository->repository_id()) {
    co_return ResolvedNode{scope.repository, scope.target, scope.staged};
  }
  RepositoryRef linked = co_await connect_repository_remote(scope.repository, link.repository_id);
  StateRepositoryRef linked_states = repository_states(linked);
  auto target = co_await deserialize_state(link.state_address, *linked_states);
  VESK_CO_TRY(linked_target, forward<FileResetError>(std::move(target), "Failed to deserialize revision state"));
  const NodeRef ref{int32_t(link.node), link.repository_id, link.state_address};
  auto staged = co_await resolve_node_ref(ref, repository_states(scope.repository), scope.staged);
  VESK_CO_TRY(linked_staged, forward<FileResetError>(std::move(staged), "Failed to deserialize revision state"));
  co_return ResolvedNode{std::move(linked), std::move(linked_target), std::move(linked_staged.second)};
}

}  // namespace

asio::awaitable<FileResetResult<void>> reset_paths_to_state(ResetScope scope, RepoPath path) {
  // Must come first, since the log line and the root lookup below dereference the repository.
  if (scope.repository == nullptr) co_return std::unexpected(no_working_tree_error());
  if (repository_directory_reported(path)) co_return FileResetResult<void>{};
  VESK_LOG_DEBUG(kResetPathTarget, "Reset path: {}/{} to revision {} -> {}", root_text(*scope.repository), path.text(),
                 base::address32_to_hex_string(revision_state_address(*scope.target)),
                 state_revision_number(*scope.target));
  VESK_CO_TRY(root, reset_working_root(*scope.repository));
  VESK_CO_TRY(on_disk, co_await disk_path(root, path));
  StateRepositoryRef states = repository_states(scope.repository);
  if (on_disk.is_root()) {
    // A reset of the root consists of nothing but descending, so without descent there is nothing
    // to do.
    if (scope.no_descend) co_return FileResetResult<void>{};
    VESK_LOG_DEBUG(kResetPathTarget, "Resetting the repository from root");
    auto read = co_await read_node_in_state(scope.target, *states, kRootNode);
    VESK_CO_TRY(root_record, forward<FileResetError>(std::move(read), "Failed to find node"));
    // The root bypasses `reset_node`: no filter is applied to it, its own marks are not cleared
    // and it is not counted as a reset directory.
    co_return co_await reset_walk(std::move(scope), std::move(on_disk), root_record, kRootNode);
  }
  const std::string name(file_name_of_path(on_disk));
  auto found = co_await find_node_link(scope.target, *states, on_disk.text());
  // Just this error kind means that the target lacks the path. Any other lookup failure is
  // returned, because treating it as absence could delete a file the target does have.
  if (!found && found.error().inner.kind() == error_set::ErrorKind::NodeNotFound) {
    co_return co_await reset_missing_path(scope, on_disk);
  }
  VESK_CO_TRY(link, forward<FileResetError>(std::move(found), "Failed to find node"));
  VESK_CO_TRY(resolved, co_await resolve_found(scope, link));
  // The node id is valid in the state the link led to, so the record is read from the resolved
  // target and not from `scope.target`.
  auto read = co_await read_node_in_state(resolved.target, *repository_states(resolved.repository), link.node);
  VESK_CO_TRY(record, forward<FileResetError>(std::move(read), "Failed to find node"));
  // The copy keeps the shared progress, the job queue and the options; the repository and its two
  // states are replaced together, as they belong to each other. `on_disk` stays relative to the
  // outer root.
  ResetScope inner = scope;
  inner.repository = std::move(resolved.repository);
  inner.target = std::move(resolved.target);
  inner.staged = std::move(resolved.staged);
  co_return co_await reset_node(name, std::move(inner), std::move(on_disk), record, link.node);
}

asio::awaitable<error_set::Traced<FileResetError>> describe_reset_failure(error_set::Traced<FileResetError> error,
                                                                           RepositoryRef repository, RepoPath path,
                                                                           std::string_view shown) {
  if (repository == nullptr || !repository->working_tree_root()) co_return no_working_tree_error();
  const std::filesystem::path absolute = *repository->working_tree_root() / std::string(path.text());
  // `lstat` looks at the entry itself, so a symbolic link whose target is gone still counts as
  // existing. The path is captured by value because the check runs through the blocking helper,
  // away from this coroutine.
  auto step = [absolute] {
    struct stat metadata {};
    return ::lstat(absolute.c_str(), &metadata) == 0;
  };
  const bool exists = co_await base::run_blocking(std::move(step));
  const std::string message = exists ? fmt::format("Failed resetting an existing path: {}", shown)
                                     : fmt::format("Failed resetting a non-existent path: {}", shown);
  co_return error_set::add_context(std::move(error), message);
}

}  // namespace vesk::revision

/*
 * Resolves merge-marked entries of a staged state in favour of one side, by changing the working
 * tree first and staging the path afterwards. A run loads the staged state, splits the given paths
 * into local and linked ones, hands the linked ones over, and expands the local ones into a work
 * list before it touches any of those. For each entry, the lookup in the chosen revision decides
 * between a deletion, a directory restore and a single file write. All steps share one staged
 * state object and change it in memory; the local part is stored at the end, and only if something
 * was counted as staged.
 */
#include "revision/stage/merge_resolution.h"

#include <sys/stat.h>

#include <optional>
#include <utility>

#include "base/call_event.h"
#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "base/runtime/join_set.h"
#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/errors/internal_errors.h"
#include "revision/node/node_debug.h"
#include "revision/path/resolve.h"
#include "revision/realize/write_node_file.h"
#include "revision/stage/stage_log.h"
#include "revision/stage/stage_path.h"
#include "revision/stage/stage_paths.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"
#include "revision/state/state_metadata.h"
#include "revision/state/store_state.h"
#include "revision/util/fs.h"
#include "revision/util/join_failure.h"
#include "revision/util/unlinked_target.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::StageError;

constexpr std::string_view kLinksUnsupported = "Links not yet implemented, cannot perform actions in other repositories";
constexpr std::string_view kResolutionNodeBlockFailed = "Failed deserializing state node block";
constexpr std::string_view kStateFailed = "Failed to deserialize revision state";
// Shared by the existence check and the removal below, so that both look at the same names.
constexpr std::string_view kSideSuffixes[] = {"~mine", "~theirs", "~base"};

// The working-tree entry of `path`; refused when a symbolic link or a file stands where a directory
// leading to it belongs, so that no removal reaches through it. Looked up on the blocking pool: it
// looks at every directory on the way.
asio::awaitable<StageResult<std::filesystem::path>> working_entry(const std::filesystem::path& root,
                                                                  const RepoPath& path) {
  // The callable borrows `root` and `path`, so a caller has to keep both alive until it has
  // awaited the result.
  auto probing = [&root, &path] { return unlinked_target(root, path); };
  auto entry = co_await base::run_blocking(std::move(probing));
  if (!entry) co_return std::unexpected(stage_internal_error_from_string(entry.error().text()));
  co_return std::move(*entry);
}

// Used for log text only: the three sides other than Parent all read "other".
std::string_view side_name(ResolveSide side) { return side == ResolveSide::Parent ? "self" : "other"; }

StageResult<std::filesystem::path> stage_root(const RepositoryContext& context) {
  auto root = working_tree_path(context);
  if (!root) {
    return std::unexpected(
        error_set::make_traced(StageError(error_set::InvalidArguments{"repository context has no working-tree path"})));
  }
  return std::move(*root);
}

// The lookup of `path`, or none when it is not in the state (a failed lookup counts as absent).
asio::awaitable<std::optional<NodeLink>> lookup(const StateRef& state, StateRepository& states, const RepoPath& path) {
  // Two outcomes mean absence, an error and a successful lookup that yields kNoNode. Callers for
  // whom a failure must stay an error call find_node_link themselves, as classify and
  // delete_empty_parents do.
  auto found = co_await find_node_link(state, states, path.text());
  if (!found || found->node == kNoNode) co_return std::nullopt;
  co_return *found;
}

asio::awaitable<StageResult<Node>> read_node(const StateRef& state, StateRepository& states, NodeId node,
                                             std::string_view failure) {
  auto read = co_await read_node_in_state(state, states, node);
  co_return forward<StageError>(std::move(read), failure);
}

asio::awaitable<StageResult<StateRef>> load_state(base::Address address, StateRepository& states,
                                                  std::string_view failure) {
  auto loaded = co_await deserialize_state(address, states);
  co_return forward<StageError>(std::move(loaded), failure);
}

void send_counts_event(const StageCounters& counters) {
  // The first stage event carries the number of paths and is event 103, so this one, two further
  // on, is event 105.
  base::send_call_event_data(VESK_EVENT_FILE_STAGE_FIRST + 2, stage_counters_snapshot(counters));
}

void send_stored_event(const base::Id16& repository, const base::Address& address) {
  VeskFileStageEndEventData data{};
  std::copy(repository.bytes.begin(), repository.bytes.end(), data.repository_id.bytes);
  std::copy(address.bytes.begin(), address.bytes.end(), data.staged_state.bytes);
  base::send_call_event_data(VESK_EVENT_FILE_STAGE_LAST, data);
}

// Reports a path that is skipped without failing the call: the caller moves on to its next path
// after this.
void ignore_path(std::string_view user_path, std::string_view reason) {
  send_invalid_path_event(user_path);
  VESK_LOG_DEBUG(kStageTarget, "{}{}", reason, user_path);
}

// The paths a call resolves in this repository, and those that lie inside linked repositories.
struct ClassifiedPaths {
  std::vector<std::string> local;
  std::vector<std::string> linked;
};

// The state of one resolution call. The private steps depend on their order in run(): load_staged
// fills what classify and target_address read, and load_sides fills what process_entry compares
// against.
class MergeResolution {
 public:
  MergeResolution(RepositoryRef repository, ResolveSide side)
      : repository_(std::move(repository)), states_(repository_states(repository_)), side_(side),
        run_(new_stage_run(false)) {}

  asio::awaitable<StageResult<void>> run(std::vector<std::string> paths) {
    base::send_call_event_data(VESK_EVENT_FILE_STAGE_FIRST, VeskFileStageBeginEventData{paths.size()});
    VESK_CO_TRY_VOID(co_await load_staged());
    // Checked before any path is looked at, so a call without a pending merge leaves the working
    // tree untouched.
    if (!state_has_merge_in_progress(*staged_)) {
      co_return std::unexpected(stage_internal_error_from_text("No merge in progress"));
    }
    VESK_CO_TRY(classified, co_await classify(paths));
    // Linked paths go first, and the same staged state object is passed on, so the local work
    // below continues on whatever the link resolution changed in it.
    if (!classified.linked.empty()) {
      auto linking = stage_merge_links(repository_, staged_, std::move(classified.linked), side_);
      VESK_CO_TRY_VOID(co_await std::move(linking));
    }
    // With linked paths only, the call ends here: the side states are not loaded and this run
    // sends no counts event of its own.
    if (classified.local.empty()) co_return StageResult<void>{};
    VESK_CO_TRY_VOID(co_await load_sides());
    VESK_CO_TRY(work, co_await build_work_list(classified.local));
    VESK_CO_TRY_VOID(co_await process(work));
    // Sent ahead of the zero check, so a run whose paths were all ignored still reports its
    // counts.
    send_counts_event(run_->counters);
    if (stage_counters_snapshot(run_->counters).total == 0) co_return StageResult<void>{};
    co_return co_await store();
  }

 private:
  asio::awaitable<StageResult<void>> load_staged() {
    auto current = co_await load_current_anchor(repository_);
    VESK_CO_TRY(anchor, forward<StageError>(std::move(current), "Failed to deserialize current revision anchor"));
    current_address_ = anchor.address;
    // The staged state starts out as the current revision: without a readable staged anchor its
    // address stays in place, and the merge check in run() then looks at that revision's state.
    base::Address staged_address = anchor.address;
    auto staged_anchor = co_await load_staged_anchor(repository_);
    if (staged_anchor && *staged_anchor) staged_address = **staged_anchor;
    VESK_CO_TRY(staged, co_await load_state(staged_address, *states_, kStateFailed));
    staged_ = std::move(staged);
    co_return StageResult<void>{};
  }

  asio::awaitable<StageResult<ClassifiedPaths>> classify(const std::vector<std::string>& paths) {
    ClassifiedPaths classified;
    for (const std::string& user_path : paths) {
      VESK_CO_TRY(root, stage_root(*repository_));
      auto converted = repo_path_from_fs_path(root.string(), user_path);
      // A path that cannot be converted is kept as local, because build_work_list converts it
      // again and there reports it as ignored.
      if (!converted) {
        classified.local.push_back(user_path);
        continue;
      }
      auto found = co_await find_node_link(staged_, *states_, converted->text());
      // Absence shows up either as kNoNode or as a NodeNotFound error. Both count as local, so
      // that the path is later reported as ignored; any other error falls through to the linked
      // list.
      const bool absent = found ? found->node == kNoNode
                                : found.error().inner.kind() == error_set::ErrorKind::NodeNotFound;
      if (absent || found->repository_id == repository_->repository_id()) {
        classified.local.push_back(user_path);
      } else {
        // A failed lookup names no repository, so the path is taken to lie inside a link.
        classified.linked.push_back(user_path);
      }
    }
    co_return classified;
  }

  asio::awaitable<StageResult<base::Address>> target_address() {
    const auto [parent, merge_parent] = state_parents(*staged_);
    switch (side_) {
      case ResolveSide::Parent:
        co_return parent;
      case ResolveSide::MergeParent:
        co_return merge_parent;
      // A pending cherry-pick or revert names its source in the staged state's metadata rather
      // than among its parents, which is why these two sides need an extra load.
      case ResolveSide::CherryPicked: {
        auto metadata = co_await load_state_metadata(staged_, *states_);
        VESK_CO_TRY(fields, forward<StageError>(std::move(metadata), kStateFailed));
        co_return fields.cherry_picked_from;
      }
      case ResolveSide::RevertedParent: {
        auto metadata = co_await load_state_metadata(staged_, *states_);
        VESK_CO_TRY(fields, forward<StageError>(std::move(metadata), kStateFailed));
        // Undoing a revision means going back to what preceded it. If the metadata names revision
        // R as reverted and R's parent is P, the target is P, so R has to be loaded just to read
        // its parent.
        VESK_CO_TRY(reverted, co_await load_state(fields.reverted_from, *states_, kStateFailed));
        co_return state_parent(*reverted);
      }
    }
    // Reached only by a value outside the four enumerators.
    co_return std::unexpected(stage_internal_error_from_text("Invalid resolve side"));
  }

  // Loads the two revisions that process_entry compares. The members are assigned after both loads
  // have succeeded, so a failure does not leave one set without the other.
  asio::awaitable<StageResult<void>> load_sides() {
    VESK_CO_TRY(address, co_await target_address());
    VESK_CO_TRY(target, co_await load_state(address, *states_, kStateFailed));
    VESK_CO_TRY(current, co_await load_state(current_address_, *states_, kStateFailed));
    target_state_ = std::move(target);
    current_state_ = std::move(current);
    co_return StageResult<void>{};
  }

  // Turns the user's paths into the entries to resolve. A file has to carry the staged-merge mark
  // itself, while a directory is replaced by the marked files below it, possibly none. Unusable
  // paths are skipped with an event, but a path that touches a link fails the whole call. Nothing
  // is removed duplicates from here: a file named by itself and again through its directory is
  // listed twice.
  asio::awaitable<StageResult<std::vector<RepoPath>>> build_work_list(const std::vector<std::string>& paths) {
    std::vector<RepoPath> work;
    for (const std::string& user_path : paths) {
      VESK_CO_TRY(root, stage_root(*repository_));
      auto converted = repo_path_from_fs_path(root.string(), user_path);
      if (!converted) {
        ignore_path(user_path, "Ignoring invalid path: ");
        continue;
      }
      RepoPath path = std::move(*converted);
      VESK_LOG_DEBUG(kStageTarget, "User path [{}] transformed to relative path [{}] in repository {}", user_path,
                     path.text(), stage_root_text(*repository_));
      std::optional<NodeLink> found = co_await lookup(staged_, *states_, path);
      if (!found) {
        ignore_path(user_path, "Ignoring invalid path, does not exist in staged state: ");
        continue;
      }
      if (found->repository_id != repository_->repository_id()) {
        co_return std::unexpected(stage_internal_error_from_text(kLinksUnsupported));
      }
      VESK_CO_TRY(record, co_await read_node(staged_, *states_, found->node, kResolutionNodeBlockFailed));
      if (record.flags & node_flags::File) {
        // A file whose merge mark is gone, for instance because it was resolved earlier, is
        // skipped and not staged again.
        if (!has_all(record.flags, node_flags::StagedMerge)) {
          ignore_path(user_path, "Ignoring invalid path, node is not a staged merge: ");
          continue;
        }
        work.push_back(std::move(path));
        continue;
      }
      if (record.flags & node_flags::Link) co_return std::unexpected(stage_internal_error_from_text(kLinksUnsupported));
      // The path is moved into the collection, which extends it with child names, so `path` must
      // not be used after this line.
      auto collecting = collect_staged_merge_paths(staged_, repository_, found->node, std::move(path));
      VESK_CO_TRY(below, co_await std::move(collecting));
      work.insert(work.end(), std::make_move_iterator(below.begin()), std::make_move_iterator(below.end()));
    }
    co_return work;
  }

  // Works through the entries in order, then waits for the directory restores that process_entry
  // spawned, so that run() does not count or store while one of them is still changing the staged
  // state.
  asio::awaitable<StageResult<void>> process(const std::vector<RepoPath>& work) {
    base::JoinSet<StageResult<void>> restores;
    for (const RepoPath& path : work) {
      VESK_CO_TRY_VOID(co_await process_entry(path, restores));
    }
    std::optional<error_set::Traced<StageError>> task_error;
    std::optional<error_set::Traced<StageError>> join_error;
    for (;;) {
      auto outcome = co_await restores.join_next();
      // The result is nested three deep: no outcome means the set is drained, an outer error means
      // the task could not be joined, and an inner error is what the task itself returned.
      if (!outcome) break;
      if (!*outcome) {
        join_error = internal_error_from_join_failure<StageError>(join_failure_of(outcome->error()),
                                                                  "Failed to join task");
      } else if (!**outcome) {
        // The loop goes on after an error so that every restore is waited for. A later error of
        // the same kind replaces an earlier one, and a task's own error is reported ahead of a
        // join failure.
        task_error = std::move((**outcome).error());
      }
    }
    if (task_error) co_return std::unexpected(std::move(*task_error));
    if (join_error) co_return std::unexpected(std::move(*join_error));
    co_return StageResult<void>{};
  }

  asio::awaitable<StageResult<void>> process_entry(const RepoPath& path, base::JoinSet<StageResult<void>>& restores) {
    std::optional<NodeLink> staged_link = co_await lookup(staged_, *states_, path);
    // Looked up again because staging earlier entries may have changed the state since the work
    // list was built; an entry that has gone needs no more work.
    if (!staged_link) co_return StageResult<void>{};
    VESK_CO_TRY(staged_node, co_await read_node(staged_, *states_, staged_link->node, kResolutionNodeBlockFailed));
    std::optional<NodeLink> target_link = co_await lookup(target_state_, *states_, path);
    std::optional<NodeLink> current_link = co_await lookup(current_state_, *states_, path);
    const Node target_node = co_await node_or_zero(target_state_, target_link);
    const Node current_node = co_await node_or_zero(current_state_, current_link);
    // The flags are worked out before anything is written or staged, from the staged node as it
    // was read above, while its merge and conflict marks are still present.
    const NodeFlags flags = resolution_node_flags(staged_node.flags, side_, target_link.has_value(),
                                                  current_link.has_value(), target_node.address,
                                                  current_node.address);
    VESK_LOG_DEBUG(kStageTarget, "Stage {} to {} parent revision, node flags {}, merge action: {}", path.text(),
                   side_name(side_), flags,
                   merge_action_flags(target_link.has_value(), current_link.has_value(), target_node.address,
                                      current_node.address));
    StageOptions options;
    options.case_change = CaseChange::Keep;
    options.node_flags = flags;
    // The file id passed on is the staged node's, not the one held by the chosen revision's node.
    options.file_id = staged_node.address.id;
    options.no_children = false;
    options.scan = true;
    VESK_CO_TRY(root, stage_root(*repository_));
    VESK_CO_TRY(file, co_await working_entry(root, path));
    // Probed before the write, and the answer matters only for a single file: the deletion branch
    // has the side copies removed without asking. The path is captured by value, so the probe does
    // not depend on this frame's local.
    auto probing = base::run_blocking([file] { return conflict_side_copy_exists(file); });
    const bool side_copy = co_await std::move(probing);
    const StageTarget target = stage_target_of(repository_, staged_);
    // The chosen revision has no such path, so choosing it means deleting the entry, and with it
    // any parent directories that this leaves without a purpose.
    if (!target_link) {
      VESK_LOG_DEBUG(kStageTarget, "Stage {} from {} deleted node", path.text(), side_name(side_));
      auto deleting = stage_resolved_deletion(path, target, run_, options, false);
      VESK_CO_TRY_VOID(co_await std::move(deleting));
      co_return co_await delete_empty_parents(path, options);
    }
    if (target_link->repository_id != repository_->repository_id()) {
      co_return std::unexpected(stage_internal_error_from_text(kLinksUnsupported));
    }
    // Read again, because node_or_zero turns a failed read into an empty node. That is good enough
    // for comparing addresses, but content may be written only from a node that was really read.
    VESK_CO_TRY(chosen, co_await read_node(target_state_, *states_, target_link->node, kResolutionNodeBlockFailed));
    VESK_LOG_DEBUG(kStageTarget, "Stage {} from {} node {}", path.text(), side_name(side_), node_debug_text(chosen));
    if (!(chosen.flags & node_flags::File)) {
      // The task takes its arguments by value, including the path, so it does not borrow from the
      // work list. Its errors surface in process(), not here.
      auto restoring = stage_filesystem_changes(target, target_state_, run_, target_link->node, options, path);
      restores.spawn(std::move(restoring));
      co_return StageResult<void>{};
    }
    auto writing = provider_write_node_file(repository_, path, new_realize_progress(), chosen);
    auto written = co_await std::move(writing);
    // A failed write ends the call before staging, so old content on disk is not staged as the
    // chosen side's.
    VESK_CO_TRY_VOID(forward<StageError>(std::move(written), "Unable to restore path to selected state"));
    auto staging = stage_path(root, empty_repo_path(), path, target, options, kRootNode, run_);
    VESK_CO_TRY_VOID(co_await std::move(staging));
    // Removed last: if writing or staging fails, the side copies are still there for the user.
    if (side_copy) co_await remove_conflict_side_copies(file);
    co_return StageResult<void>{};
  }

  // The zero node stands for a missing or unreadable one and serves only the address comparison
  // and its log text; the has_target and has_current flags are taken from the links instead.
  asio::awaitable<Node> node_or_zero(const StateRef& state, const std::optional<NodeLink>& link) {
    if (!link) co_return Node{};
    auto read = co_await read_node_in_state(state, *states_, link->node);
    co_return read ? *read : Node{};
  }

  // After a staged delete: the parent directories that the chosen revision lacks and that are left
  // without a child other than staged deletions are deleted too, up to (not including) the root.
  asio::awaitable<StageResult<void>> delete_empty_parents(const RepoPath& deleted, const StageOptions& options) {
    RepoPath directory = deleted;
    for (;;) {
      // Shortens `directory` to its parent in place. For a deleted a/b/c.txt the rounds look at
      // a/b, then a, and end at the root.
      parent_view(directory);
      if (directory.is_root()) co_return StageResult<void>{};
      VESK_LOG_DEBUG(kStageTarget, "Searching parent directory {} after staging a delete", directory.text());
      // A directory that the chosen revision has must stay, and so must everything above it, so
      // the climb ends here.
      if (co_await lookup(target_state_, *states_, directory)) co_return StageResult<void>{};
      auto found = co_await find_node_link(staged_, *states_, directory.text());
      VESK_CO_TRY(link, forward<StageError>(std::move(found), "Failed to find subnode"));
      auto listing = co_await load_node_state(staged_, *states_, link.node);
      VESK_CO_TRY(children, forward<StageError>(std::move(listing), "Failed to find subnode"));
      uint64_t valid = 0;
      for (NodeId child : children.ids) {
        auto read = co_await read_node_in_state(staged_, *states_, child);
        // With one child staged as deleted and another staged as added, `valid` is 1 and the
        // directory stays. With both staged as deleted it is 0, and the directory goes too.
        if (read && !has_all(read->flags, node_flags::StagedDelete)) ++valid;
      }
      VESK_LOG_DEBUG(kStageTarget, "Found {} valid children in parent", valid);
      if (valid != 0) co_return StageResult<void>{};
      VESK_LOG_DEBUG(kStageTarget, "Stage {} from {} deleted node", directory.text(), side_name(side_));
      VESK_CO_TRY(root, stage_root(*repository_));
      // Only an empty directory is taken off the disk: whatever else lies in it stays the user's.
      VESK_CO_TRY(entry, co_await working_entry(root, directory));
      auto removing = remove_path_forced(std::move(entry));
      (void)co_await std::move(removing);
      // Staged after its removal from disk, like a deleted file. The next round counts children in
      // the same staged state, so this directory's mark has to be set before its parent is looked
      // at.
      auto staging = stage_path(root, empty_repo_path(), directory, stage_target_of(repository_, staged_), options,
                                kRootNode, run_);
      VESK_CO_TRY_VOID(co_await std::move(staging));
    }
  }

  asio::awaitable<StageResult<void>> store() {
    // The state goes first because the anchor needs the address that storing yields. If either
    // step fails, the call returns the error and the stored event is not sent.
    auto storing = co_await store_revision_state(staged_, states_);
    VESK_CO_TRY(address, forward<StageError>(std::move(storing), "Failed to serialize staged revision state"));
    auto anchoring = co_await store_staged_anchor(repository_, address);
    VESK_CO_TRY_VOID(forward<StageError>(std::move(anchoring), "Failed to serialize staged anchor"));
    send_stored_event(repository_->repository_id(), address);
    co_return StageResult<void>{};
  }

  // Has to stay declared ahead of `states_`: members are initialised in declaration order, and
  // `states_` is built from this member after the constructor's parameter has been moved from.
  RepositoryRef repository_;
  StateRepositoryRef states_;
  ResolveSide side_;
  StageRunRef run_;
  StateRef staged_;
  // This and `current_state_` stay unset until load_sides has run.
  StateRef target_state_;
  StateRef current_state_;
  base::Address current_address_{};
};

}  // namespace

NodeFlags resolution_node_flags(NodeFlags staged_flags, ResolveSide side, bool has_target, bool has_current,
                                const base::AddressWithId& target_address,
                                const base::AddressWithId& current_address) {
  // Three independent parts are joined. A staged node with both the merge and the conflict mark,
  // resolved to Parent while target and current addresses are equal, gives StagedMergeResolved and
  // StagedMergeMine with no action flag.
  NodeFlags resolution = 0;
  if (has_all(staged_flags, node_flags::StagedMerge)) {
    // "Mine" belongs to Parent alone; a cherry-pick or revert side counts as "theirs", just like
    // the merge parent.
    resolution = side == ResolveSide::Parent ? node_flags::StagedMergeMine : node_flags::StagedMergeTheirs;
  }
  const NodeFlags conflict =
      has_all(staged_flags, node_flags::StagedMergeConflict) ? node_flags::StagedMergeResolved : NodeFlags(0);
  return NodeFlags(conflict | resolution | merge_action_flags(has_target, has_current, target_address, current_address));
}

NodeFlags merge_action_flags(bool has_target, bool has_current, const base::AddressWithId& target_address,
                             const base::AddressWithId& current_address) {
  // A file that only the current revision has gives a delete, and one that only the target has
  // gives an add. If both have it, unequal addresses give a modify; equal addresses, or a path
  // that neither has, give 0.
  if (!has_target && has_current) return node_flags::StagedDelete;
  if (has_target && !has_current) return node_flags::StagedAdd;
  if (has_target && has_current && !(target_address == current_address)) return node_flags::StagedModify;
  return 0;
}

bool conflict_side_copy_exists(const std::filesystem::path& file) {
  if (!file.has_filename()) return false;
  for (std::string_view suffix : kSideSuffixes) {
    std::filesystem::path copy = file;
    // Appends to the name itself without a separator, so a/x.txt becomes a/x.txt~mine. Without a
    // file name the suffix would form a new name inside the directory, hence the check above.
    copy += std::string(suffix);
    struct stat metadata {};
    // stat follows symbolic links, so a link to a regular file counts as a copy, while a directory
    // of that name does not.
    if (::stat(copy.c_str(), &metadata) == 0 && S_ISREG(metadata.st_mode)) return true;
  }
  return false;
}

asio::awaitable<void> remove_conflict_side_copies(std::filesystem::path file) {
  if (!file.has_filename() || file.filename() == "..") co_return;
  for (std::string_view suffix : kSideSuffixes) {
    std::filesystem::path copy = file;
    copy += std::string(suffix);
    auto removing = remove_path_forced(std::move(copy));
    (void)co_await std::move(removing);
  }
}

asio::awaitable<StageResult<std::vector<RepoPath>>> collect_staged_merge_paths(StateRef state,
                                                                               RepositoryRef repository,
                                                                               NodeId node, RepoPath path) {
  StateRepositoryRef states = repository_states(repository);
  std::vector<RepoPath> collected;
  // Depth first in child-list order: the stack holds the siblings still to visit, last first.
  std::vector<std::pair<NodeId, RepoPath>> stack{{node, std::move(path)}};
  while (!stack.empty()) {
    // The entry is moved out before the pop, since both the pop and the later pushes would
    // invalidate a reference into the stack.
    auto [id, at] = std::move(stack.back());
    stack.pop_back();
    VESK_CO_TRY(record, co_await read_node(state, *states, id, kResolutionNodeBlockFailed));
    if (record.flags & node_flags::Link) co_return std::unexpected(stage_internal_error_from_text(kLinksUnsupported));
    if (record.flags & node_flags::File) {
      if (has_all(record.flags, node_flags::StagedMerge)) collected.push_back(std::move(at));
      continue;
    }
    auto listing = co_await load_node_state(state, *states, id);
    VESK_CO_TRY(children, forward<StageError>(std::move(listing), kResolutionNodeBlockFailed));
    std::vector<std::pair<NodeId, RepoPath>> named;
    for (NodeId child : children.ids) {
      auto naming = co_await node_name_clone(state, *states, child);
      if (!naming) continue;  // a child whose name cannot be decoded is passed over
      named.emplace_back(child, child_path(at, *naming));
    }
    // Children are pushed in reverse: for a, b, c the stack receives c, b, a, so a is popped next
    // and its whole subtree is finished before b.
    for (auto it = named.rbegin(); it != named.rend(); ++it) stack.push_back(std::move(*it));
  }
  co_return collected;
}

asio::awaitable<StageResult<void>> stage_resolved_deletion(RepoPath path, StageTarget target, StageRunRef run,
                                                           StageOptions options, bool keep_conflict_copies) {
  VESK_CO_TRY(root, stage_root(*target.context));
  // Checked before the removal: if the way to the entry is refused, nothing is removed or staged.
  VESK_CO_TRY(entry, co_await working_entry(root, path));
  auto removing = remove_entry_forced(entry);
  (void)co_await std::move(removing);  // a path already gone is fine
  // Staging has to come after the removal, because it is the missing entry that makes it stage a
  // deletion.
  auto staging = stage_path(root, empty_repo_path(), path, std::move(target), options, kRootNode, std::move(run));
  VESK_CO_TRY_VOID(co_await std::move(staging));
  if (!keep_conflict_copies) co_await remove_conflict_side_copies(entry);
  co_return StageResult<void>{};
}

asio::awaitable<StageResult<void>> stage_merge_resolution(RepositoryRef repository, std::vector<std::string> paths,
                                                          ResolveSide side) {
  // The object lives in this coroutine's frame and run() is awaited here, so its members outlast
  // every step that uses them.
  MergeResolution resolution(std::move(repository), side);
  co_return co_await resolution.run(std::move(paths));
}

}  // namespace vesk::revision

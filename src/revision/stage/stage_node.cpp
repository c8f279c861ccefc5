/*
 * Stages one working-tree entry below a directory node. The entry is filtered, its node is looked
 * up by case-folded name, a node staged as deleted may take that node's place, and a node of the
 * other kind is replaced. What is left is staged as a new or an existing node; an existing one
 * goes through undeletion, case settling and the content check. These steps rewrite records in the
 * state, so the content check reads the record again. The entry's name, path and move source are
 * shared members that a case change updates for the steps after it. A failure ends the run at
 * once.
 */
#include "revision/stage/stage_node.h"

#include <sys/random.h>

#include <optional>
#include <utility>
#include <vector>

#include "base/log/log.h"
#include "error_set/convert.h"
#include "error_set/messages/context.h"
#include "revision/errors/internal_errors.h"
#include "revision/node/node_flags.h"
#include "revision/scan/working_file.h"
#include "revision/stage/addition_take_out.h"
#include "revision/stage/stage_delete.h"
#include "revision/stage/unlink_node.h"
#include "revision/state/create_node.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/node_marks.h"
#include "revision/util/blocking_steps.h"
#include "revision/util/hashing.h"
#include "revision/util/join_failure.h"
#include "revision/util/time.h"

namespace vesk::revision {
namespace {

using error_set::StageError;

constexpr std::string_view kStageNodeTarget = "vesk_revision::stage";
constexpr std::string_view kStageNodeBlockFailed = "Failed deserializing state node block";
constexpr std::string_view kMarkStagedFailed = "Failed to mark node as staged";

// The size test has to come first: for a text shorter than the suffix the subtraction would wrap
// around and substr would throw. A text equal to the suffix counts as ending with it.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_directory_entry(const struct stat& metadata) { return S_ISDIR(metadata.st_mode); }
bool is_regular_entry(const struct stat& metadata) { return S_ISREG(metadata.st_mode); }
bool is_file_node(const Node& node) { return node.flags & node_flags::File; }
bool is_link_node(const Node& node) { return node.flags & node_flags::Link; }

// getrandom may deliver fewer bytes than asked for, or -1 when a signal interrupts it, so the loop
// goes on from what is filled. If 10 of 16 bytes arrive, the next call asks for 6 at offset 10; a
// call that returns -1 adds nothing and is repeated.
base::Id16 random_file_id() {
  base::Id16 id{};
  size_t filled = 0;
  while (filled < sizeof id.bytes) {
    const ssize_t n = ::getrandom(id.bytes.data() + filled, sizeof id.bytes - filled, 0);
    if (n > 0) filled += static_cast<size_t>(n);
  }
  return id;
}

// A conflict stays unresolved until the resolved bits are set beside the conflict bits; resolving
// does not have to take the conflict bits away.
bool is_unresolved_conflict(NodeFlags flags) {
  return has_all(flags, node_flags::StagedMergeConflict) && !has_all(flags, node_flags::StagedMergeResolved);
}

// Work sent to the blocking pool fails in two layers: the outer error says that the task could not
// be joined, the inner one that the work itself failed. This covers the outer layer only; callers
// test the inner result separately.
template <class T>
Result<T, StageError> join_failed(const base::JoinError& error) {
  return std::unexpected(internal_error_from_join_failure<StageError>(join_failure_of(error), "Failed to join task"));
}

// The staging of one entry, step by step; lives in the frame of `stage_node`.
class EntryStaging {
 public:
  EntryStaging(struct stat metadata, std::string name, StageTarget target, RepoPath parent_path,
               std::filesystem::path parent_dir, StageOptions options, NodeId parent_node, StageRunRef run,
               NodeSlots* slots)
      : metadata_(metadata), name_(std::move(name)), target_(std::move(target)), parent_path_(std::move(parent_path)),
        parent_dir_(std::move(parent_dir)), options_(options), parent_node_(parent_node), run_(std::move(run)),
        slots_(slots), entry_path_(child_path(parent_path_, name_)) {}

  // The root test comes before the name and filter tests, so staging the root itself is never
  // filtered. The lookup uses the case-folded hash, so an entry "Readme" finds a node "README",
  // and the difference in spelling is settled later in settle_case. Only NodeNotFound means a new
  // entry; any other lookup error is passed on, as creating a node then could double an existing
  // one.
  asio::awaitable<StageResult<NodeRef>> run() {
    if (parent_path_.is_root() && (name_.empty() || name_ == ".")) co_return stage_node_ref(target_, parent_node_);
    if (is_reserved_stage_name(name_)) co_return empty_node_ref();
    if (stage_path_filtered(*run_, *target_.context, entry_path_)) co_return empty_node_ref();
    auto found = co_await find_child_node(target_.state, *target_.repository, hash_name_casefolded(name_), parent_node_);
    if (!found) {
      if (found.error().inner.kind() != error_set::ErrorKind::NodeNotFound) {
        co_return std::unexpected(error_set::convert_into<StageError>(std::move(found.error())));
      }
      co_return co_await stage_new_node();
    }
    const NodeId node = *found;
    auto read = co_await read_node_in_state(target_.state, *target_.repository, node);
    VESK_CO_TRY(record, forward<StageError>(std::move(read), kStageNodeBlockFailed));
    // This runs before the kind test because it can change which node the entry is compared with.
    // The restored node is already known to be of the entry's kind, so it skips that test, and it
    // is read afresh because the handover may have changed its child and flags.
    auto restoring = co_await staged_deletion_in_place_of(node, record);
    VESK_CO_TRY(restored, std::move(restoring));
    if (restored) {
      auto reread = co_await read_node_in_state(target_.state, *target_.repository, *restored);
      VESK_CO_TRY(deleted, forward<StageError>(std::move(reread), kStageNodeBlockFailed));
      co_return co_await stage_existing_node(*restored, deleted);
    }
    if (kind_differs(record)) {
      VESK_LOG_DEBUG(kStageNodeTarget, "Directory/file different, stage delete of node {} and recreate new node", node);
      VESK_CO_TRY_VOID(co_await remove_replaced_node(node, record));
      co_return co_await stage_new_node();
    }
    co_return co_await stage_existing_node(node, record);
  }

 private:
  // The node an entry of the other kind took the place of: a node no revision holds and that only
  // additions make up is taken out, as nothing is left to record for it; any other is staged deleted.
  asio::awaitable<StageResult<void>> remove_replaced_node(NodeId node, const Node& record) {
    auto checked = co_await is_addition_to_take_out(target_, node, record);
    VESK_CO_TRY(addition, std::move(checked));
    if (addition) {
      std::vector<NodeId> nodes{node};
      co_return co_await take_out_additions(target_, *run_, std::move(nodes));
    }
    co_return co_await stage_delete_walk(*target_.repository, target_.state, run_->counters, run_->link_map.get(),
                                         node, options_.node_flags);
  }

  // The metadata is read through links, so a link node is expected to show up as a directory, just
  // like a directory node. A node with both the Link and File flags is therefore compared as a
  // directory; only a File node without Link expects an entry that is not one.
  bool kind_differs(const Node& record) const {
    const bool entry_is_dir = is_directory_entry(metadata_);
    if (is_link_node(record) || !is_file_node(record)) return !entry_is_dir;
    return entry_is_dir;
  }

  // The node staged as deleted under the same name and of the entry's kind, when `node` is the
  // working tree's addition beside it (a scan saw the entry come back): that addition is taken out,
  // so that the entry is staged against what the revision holds, as the same path and not as a
  // deletion and an addition of one path. A directory's addition first hands what the scan found in
  // it over to the node staged as deleted: a stage of a path inside it goes on along that path
  // alone, and the other entries stay marked as the working tree's additions.
  asio::awaitable<StageResult<std::optional<NodeId>>> staged_deletion_in_place_of(NodeId node, Node record) {
    // Only an unstaged addition can stand in for a returned entry. A staged one was put there by
    // an earlier stage and is kept, and the empty result lets run go on with the node it found.
    if ((record.flags & node_flags::Staged) || !is_marked_addition(record.flags)) co_return std::optional<NodeId>{};
    auto listing = co_await list_node_entries(target_.state, *target_.repository, parent_node_, true, false);
    VESK_CO_TRY(listed, forward<StageError>(std::move(listing), kStageNodeBlockFailed));
    for (const NodeEntry& entry : listed.entries) {
      // Both nodes have the same name hash, so a lookup by name may return either of them; walking
      // the parent's listing is what finds the other one.
      if (entry.name_hash != record.name_hash || entry.id == node) continue;
      auto reading = co_await read_node_in_state(target_.state, *target_.repository, entry.id);
      VESK_CO_TRY(other, forward<StageError>(std::move(reading), kStageNodeBlockFailed));
      if (!has_all(other.flags, node_flags::StagedDelete) || kind_differs(other)) continue;
      // The children have to move before the addition is taken out, since afterwards they would no
      // longer be reachable through it. An addition without children has nothing to hand over, and
      // its counterpart then needs no dirty mark.
      if (is_directory_entry(metadata_) && is_chain_node(record.child)) {
        auto handing = hand_over_children(target_.state, target_.repository, node, entry.id);
        auto handed = co_await std::move(handing);
        VESK_CO_TRY_VOID(forward<StageError>(std::move(handed), "Invalid node hierarchy in stage walk"));
        // The entries handed over are marked, so their new parent is, before the addition goes.
        auto marking = set_node_dirty_flags(target_.state, *target_.repository, entry.id, node_flags::Dirty, false);
        auto marked = co_await std::move(marking);
        VESK_CO_TRY_VOID(forward<StageError>(std::move(marked), "Failed to mark node as dirty"));
      }
      std::vector<NodeId> addition{node};
      auto taking = take_out_additions(target_, *run_, std::move(addition));
      auto taken = co_await std::move(taking);
      VESK_CO_TRY_VOID(std::move(taken));
      co_return std::optional<NodeId>(entry.id);
    }
    co_return std::optional<NodeId>{};
  }

  void mark_link_map() {
    // The run may have no link map, in which case there is nothing to tell. The steps call this
    // after they changed the node's marks.
    if (run_->link_map) run_->link_map->mark_link_parent_changed(target_.repository->repository_id());
  }

  // A directory is told apart by the missing File flag and keeps mode, size and address at zero.
  // For a file only the id part of the address is filled, with the caller's id if one is given and
  // a random one otherwise; the content is not read here.
  Node new_node_template() const {
    Node record{};
    record.name_hash = hash_name_casefolded(name_);
    if (is_directory_entry(metadata_)) return record;
    record.flags = node_flags::File;
    record.mode = executable_mode_of(metadata_);
    record.size = static_cast<uint64_t>(metadata_.st_size);
    record.address.id = options_.file_id ? *options_.file_id : random_file_id();
    return record;
  }

  // The node has to exist before it can be marked, and it gets both marks: StagedAdd for the
  // staged state and DirtyAdd for the difference from the revision. The caller's node flags are
  // added to the staged bits, so a merge, for example, can leave its own marks. Directories are
  // counted, but a path event is sent for files only.
  asio::awaitable<StageResult<NodeRef>> stage_new_node() {
    const Node record = new_node_template();
    auto created = co_await create_node(target_.state, *target_.repository, record, name_, parent_node_, slots_);
    VESK_CO_TRY(node, forward<StageError>(std::move(created), "Failed to add a node to revision tree"));
    auto staged = co_await set_node_staged_flags(target_.state, *target_.repository, node,
                                                 NodeFlags(options_.node_flags | node_flags::StagedAdd), false);
    VESK_CO_TRY_VOID(forward<StageError>(std::move(staged), kMarkStagedFailed));
    auto dirty = co_await mark_staged_node_dirty(*target_.repository, target_.state, node, node_flags::DirtyAdd,
                                                 options_.node_flags);
    VESK_CO_TRY_VOID(std::move(dirty));
    mark_link_map();
    VESK_LOG_DEBUG(kStageNodeTarget, "Staged new node {} for {}", node, entry_path_.text());
    if (is_file_node(record)) {
      run_->counters.visit_file();
      run_->counters.add_file(StageAction::Add);
      send_staged_path_event(entry_path_.text(), std::nullopt, StageAction::Add);
    } else {
      run_->counters.visit_directory();
      run_->counters.add_directory(StageAction::Add);
    }
    co_return stage_node_ref(target_, node);
  }

  // Writes `change` into the node's record under its block's lock.
  template <class F>
  asio::awaitable<StageResult<void>> change_record(NodeId node, F change) {
    auto loaded = co_await read_node_name_entry(target_.state, *target_.repository, node_block_of(node));
    VESK_CO_TRY(block, forward<StageError>(std::move(loaded), kStageNodeBlockFailed));
    change_node_block(*target_.state, block, node_block_of(node), [&](NodeBlockData& data) {
      Node record = data.node(node_slot_of(node));
      change(data, record);
      data.set_node(node_slot_of(node), record);
    });
    co_return StageResult<void>{};
  }

  // `dirty` may be zero, as for a case rename, which changes no content; the node's dirty marks
  // are then left as they are.
  asio::awaitable<StageResult<void>> stage_flags(NodeId node, NodeFlags staged, NodeFlags dirty) {
    auto marked = co_await set_node_staged_flags(target_.state, *target_.repository, node,
                                                 NodeFlags(options_.node_flags | staged), false);
    VESK_CO_TRY_VOID(forward<StageError>(std::move(marked), kMarkStagedFailed));
    if (dirty != 0) {
      auto dirtied = co_await mark_staged_node_dirty(*target_.repository, target_.state, node, dirty, options_.node_flags);
      VESK_CO_TRY_VOID(std::move(dirtied));
    }
    mark_link_map();
    co_return StageResult<void>{};
  }

  // A node staged as deleted whose entry is back: the deletion is undone and the node is again what
  // the revision holds, so the content check that follows stages only what the entry changed. A
  // directory keeps the plain staged and dirty marks while children of it still carry them.
  asio::awaitable<StageResult<void>> undelete(NodeId node) {
    auto staged_below = co_await find_staged_child(target_.state, *target_.repository, node);
    VESK_CO_TRY(keeps_staged_child, forward<StageError>(std::move(staged_below), kStageNodeBlockFailed));
    auto dirty_below = co_await find_dirty_child(target_.state, *target_.repository, node);
    VESK_CO_TRY(keeps_dirty_child, forward<StageError>(std::move(dirty_below), kStageNodeBlockFailed));
    const NodeFlags kept = NodeFlags((keeps_staged_child ? node_flags::Staged : node_flags::NoFlags) |
                                     (keeps_dirty_child ? node_flags::Dirty : node_flags::NoFlags));
    auto step = [kept](NodeBlockData&, Node& record) { record.flags = NodeFlags((record.flags & kUnmarkedBits) | kept); };
    auto clearing = change_record(node, std::move(step));
    auto cleared = co_await std::move(clearing);
    VESK_CO_TRY_VOID(std::move(cleared));
    // With a dirty child left, the ancestors still lead to a dirty node and must keep their marks.
    // Only a node that is now free of dirty children lets the marks above it be reconsidered.
    if (!keeps_dirty_child) {
      auto clean = co_await clear_ancestor_dirty_marks(target_.state, *target_.repository, node, parent_node_);
      VESK_CO_TRY_VOID(forward<StageError>(std::move(clean), kMarkStagedFailed));
    }
    // The state has changed even if the content check then finds nothing to stage, so the run is
    // told here. Relaxed order is enough for the flag itself; it does not publish other data.
    run_->changed_without_staging.store(true, std::memory_order_relaxed);
    mark_link_map();
    // The node keeps its own staged mark here, so its parent still has a staged child and no mark
    // above can go.
    if (keeps_staged_child) co_return StageResult<void>{};
    co_return co_await clear_unneeded_ancestor_marks();
  }

  // Takes the plain staged mark off the ancestors left without a staged child, from the parent up.
  asio::awaitable<StageResult<void>> clear_unneeded_ancestor_marks() {
    for (NodeId current = parent_node_; current != kNoNode;) {
      auto below = co_await find_staged_child(target_.state, *target_.repository, current);
      VESK_CO_TRY(has_staged_child, forward<StageError>(std::move(below), kStageNodeBlockFailed));
      if (has_staged_child) break;
      auto read = co_await read_node_in_state(target_.state, *target_.repository, current);
      VESK_CO_TRY(record, forward<StageError>(std::move(read), kStageNodeBlockFailed));
      // Equality is needed, not a test for the bit: an ancestor that is itself added, moved or
      // otherwise staged has further staged bits, which are its own change and must survive. One
      // without staged bits also ends the walk, as there is nothing to clear.
      if ((record.flags & node_flags::StagedBits) != node_flags::Staged) break;
      auto step = [](NodeBlockData&, Node& r) { r.flags = NodeFlags(r.flags & ~node_flags::StagedBits); };
      auto clearing = change_record(current, std::move(step));
      auto cleared = co_await std::move(clearing);
      VESK_CO_TRY_VOID(std::move(cleared));
      // The root is cleared like any other directory, but its parent is not followed.
      if (current == kRootNode) break;
      current = record.parent;
    }
    co_return StageResult<void>{};
  }

  // The disk is renamed first, and only after it succeeded do the name and path members take the
  // node's spelling. The content check and the path event that follow use that path, so it has to
  // name the file as it is now called.
  asio::awaitable<StageResult<void>> keep_node_name(const std::string& node_name) {
    VESK_LOG_DEBUG(kStageNodeTarget, "Case mismatch handling, keep node and update file system to match {}", node_name);
    auto renaming = rename_with_message(parent_dir_ / name_, parent_dir_ / node_name);
    auto renamed = co_await std::move(renaming);
    if (!renamed) co_return join_failed<void>(renamed.error());
    if (!*renamed) co_return std::unexpected(stage_internal_error_from_string(std::move(renamed->error())));
    name_ = node_name;
    entry_path_ = child_path(parent_path_, name_);
    co_return StageResult<void>{};
  }

  // Here the node follows the disk. The variants on disk are unified first, so a failure there
  // leaves the record untouched. The name hash needs no update, as it is case-folded: "README" and
  // "Readme" hash alike. The old path is kept as the move's source before the new name is stored.
  asio::awaitable<StageResult<void>> move_to_entry_name(NodeId node, const std::string& node_name) {
    VESK_LOG_DEBUG(kStageNodeTarget, "Case mismatch handling, staging a move of node from {} to {}", node_name, name_);
    auto unifying = unify_case_variant(parent_dir_, node_name, name_);
    auto unified = co_await std::move(unifying);
    if (!unified) co_return join_failed<void>(unified.error());
    if (!*unified) co_return std::unexpected(stage_internal_error_from_string(std::move(unified->error())));
    move_source_ = std::string(child_path(parent_path_, node_name).text());
    std::optional<error_set::Traced<error_set::SizeError>> failure;
    // Storing the name can fail, and the step cannot return that, so the error goes out through
    // `failure` and the record is written back unchanged. Capturing by reference works because
    // this frame waits until change_record has finished.
    auto step = [&](NodeBlockData& data, Node& record) {
      auto stored = data.store_node_name(node_slot_of(node), name_, record.name_offset, record.name_length);
      if (!stored) {
        failure = std::move(stored.error());
        return;
      }
      record.name_offset = stored->first;
      record.name_length = stored->second;
    };
    auto renaming = change_record(node, std::move(step));
    auto renamed = co_await std::move(renaming);
    VESK_CO_TRY_VOID(std::move(renamed));
    if (failure) {
      co_return forward<StageError>(SizeResult<void>(std::unexpected(std::move(*failure))),
                                    error_set::msg::stage::kStoringNodeNameOnStageMove);
    }
    co_return co_await stage_flags(node, node_flags::StagedMove, 0);
  }

  // Settles a name that differs from the node's only in letter case; the action it sets, if any.
  asio::awaitable<StageResult<std::optional<StageAction>>> settle_case(NodeId node) {
    auto named = co_await node_name_clone(target_.state, *target_.repository, node);
    VESK_CO_TRY(node_name, forward<StageError>(std::move(named), "Failed to resolve node name"));
    if (node_name == name_) co_return std::optional<StageAction>{};
    if (options_.case_change == CaseChange::Keep) {
      auto kept = co_await keep_node_name(node_name);
      VESK_CO_TRY_VOID(std::move(kept));
      co_return std::optional<StageAction>{};
    }
    if (options_.case_change == CaseChange::Rename) {
      auto moved = co_await move_to_entry_name(node, node_name);
      VESK_CO_TRY_VOID(std::move(moved));
      co_return std::optional<StageAction>(StageAction::Move);
    }
    VESK_LOG_ERROR(kStageNodeTarget,
                   "Node name {} does not match file system name {} in path {} - use case rename if you want to "
                   "rename the repository to match the file system, or case keep if you want to update the file "
                   "system to match the repository",
                   node_name, name_, parent_path_.text());
    co_return std::unexpected(stage_internal_error_from_text("A name case mismatch was detected"));
  }

  // Three cases stage a node even though it is staged already or its content is the same: a forced
  // run, a merge in progress, and a conflict not yet resolved, where staging the path is itself
  // the change to record.
  bool restage_wanted(const Node& record) const {
    return run_->force || has_all(options_.node_flags, node_flags::StagedMerge) || is_unresolved_conflict(record.flags);
  }

  // The record as the entry has it, when it differs from `record`.
  asio::awaitable<StageResult<std::optional<Node>>> changed_record(const Node& record) {
    Node updated = record;
    // A directory carries no mode, so a leftover value is reset to zero and counts as a change.
    // With a mode of zero the directory falls through to the last test, where only an unstaged
    // addition is a change.
    if (is_directory_entry(metadata_) && record.mode != 0) {
      updated.mode = 0;
      co_return std::optional<Node>(updated);
    }
    if (is_regular_entry(metadata_) && is_file_node(record)) {
      const FileStamp stamp = file_stamp_of(metadata_);
      auto checked = co_await store_working_file(target_.context, record, entry_path_, stamp, false);
      VESK_CO_TRY(check, forward<StageError>(std::move(checked), "Failed to determine if file is modified"));
      // The node a scan made for a new file holds no content yet, which is what an empty file
      // holds: it is an addition all the same. A change of the executable bit alone is a change.
      const bool changed = check.modified || has_all(record.flags, node_flags::DirtyAdd) ||
                           executable_bit_differs(record, metadata_);
      if (!changed) co_return std::optional<Node>{};
      updated.mode = executable_mode_of(metadata_);
      updated.size = stamp.size;
      co_return std::optional<Node>(updated);
    }
    if (has_all(record.flags, node_flags::DirtyAdd)) co_return std::optional<Node>(updated);
    co_return std::optional<Node>{};
  }

  // `action` is set when this step has staged the node already (an undeletion or a case rename):
  // its content is checked all the same, so that the staged node records the size and mode the file
  // has now, and that staged change stays.
  asio::awaitable<StageResult<std::optional<StageAction>>> stage_content(NodeId node, std::optional<StageAction> action) {
    auto reread = co_await read_node_in_state(target_.state, *target_.repository, node);
    VESK_CO_TRY(record, forward<StageError>(std::move(reread), kStageNodeBlockFailed));
    const bool staged_here = action.has_value();
    // A node staged by an earlier run is left alone without comparing its content, unless a
    // restage is wanted.
    if ((record.flags & node_flags::Staged) && !restage_wanted(record) && !staged_here) co_return action;
    auto compared = co_await changed_record(record);
    VESK_CO_TRY(changed, std::move(compared));
    if (!changed && !restage_wanted(record)) co_return action;
    if (changed) {
      // Only mode and size are copied into the record, which is read afresh under the lock;
      // writing the whole earlier copy would undo flags or names set in between. A restage without
      // a change skips this write and still goes on to the staged marks.
      auto step = [mode = changed->mode, size = changed->size](NodeBlockData&, Node& r) {
        r.mode = mode;
        r.size = size;
      };
      auto writing = change_record(node, std::move(step));
      auto written = co_await std::move(writing);
      VESK_CO_TRY_VOID(std::move(written));
    }
    // A case rename has set StagedMove already; staging the node as modified now would replace
    // what that mark says, so only the mode and size were brought up to date.
    if (staged_here) co_return action;
    const bool added = has_all(record.flags, node_flags::DirtyAdd);
    auto staged = co_await stage_flags(node, added ? node_flags::StagedAdd : node_flags::StagedModify,
                                       added ? node_flags::DirtyAdd : node_flags::DirtyModify);
    VESK_CO_TRY_VOID(std::move(staged));
    VESK_LOG_DEBUG(kStageNodeTarget, "Staged existing node {} as modified for {}", node, entry_path_.text());
    if (!action) action = added ? StageAction::Add : StageAction::Modify;
    co_return action;
  }

  // Undeletion comes first, so that the case and content steps see the node without its deletion
  // marks. `record` is the copy from before, which is why the deletion is noted at the start.
  asio::awaitable<StageResult<NodeRef>> stage_existing_node(NodeId node, Node record) {
    std::optional<StageAction> action;
    const bool was_deleted = has_all(record.flags, node_flags::StagedDelete);
    if (was_deleted) {
      auto undeleted = co_await undelete(node);
      VESK_CO_TRY_VOID(std::move(undeleted));
    }
    auto settled = co_await settle_case(node);
    VESK_CO_TRY(case_action, std::move(settled));
    if (case_action) action = case_action;
    auto content = co_await stage_content(node, action);
    VESK_CO_TRY(final_action, std::move(content));
    // A path whose staged deletion is undone with other content than before came back: it is
    // reported as added, though staged as modified.
    if (was_deleted && final_action == StageAction::Modify) final_action = StageAction::Add;
    count(record, final_action);
    co_return stage_node_ref(target_, node);
  }

  // Every entry that gets here counts as visited, but only one with an action is counted as
  // staged. A link node counts as a file here, although kind_differs pairs it with a directory
  // entry.
  void count(const Node& record, std::optional<StageAction> action) {
    const bool directory = !is_file_node(record) && !is_link_node(record);
    if (directory) {
      run_->counters.visit_directory();
      if (action) run_->counters.add_directory(*action);
      return;
    }
    run_->counters.visit_file();
    if (!action) return;
    run_->counters.add_file(*action);
    std::optional<std::string_view> source;
    if (move_source_) source = *move_source_;
    send_staged_path_event(entry_path_.text(), source, *action);
  }

  struct stat metadata_;
  std::string name_;
  StageTarget target_;
  RepoPath parent_path_;
  std::filesystem::path parent_dir_;
  StageOptions options_;
  NodeId parent_node_;
  StageRunRef run_;
  // Borrowed from the caller and possibly null; it must outlive the staging, which hands it to
  // create_node.
  NodeSlots* slots_;
  // Built from parent_path_ and name_, so it has to stay declared after both: members are
  // initialised in declaration order, and the constructor parameters are already moved from by
  // then.
  RepoPath entry_path_;
  // Set only by a case rename. It owns its text, because count passes a view of it to the path
  // event.
  std::optional<std::string> move_source_;
};

}  // namespace

// Repository directories match by whole name, the others by ending: "a.txt~base" is reserved,
// ".vesk2" is not.
bool is_reserved_stage_name(std::string_view name) {
  return name == ".vesk" || name == ".zub" || ends_with(name, ".~vesktemp") || ends_with(name, "~base") ||
         ends_with(name, "~theirs");
}

asio::awaitable<StageResult<NodeRef>> stage_node(struct stat metadata, std::string name, StageTarget target,
                                                 RepoPath parent_path, std::filesystem::path parent_dir,
                                                 StageOptions options, NodeId parent_node, StageRunRef run,
                                                 NodeSlots* slots) {
  EntryStaging staging(metadata, std::move(name), std::move(target), std::move(parent_path), std::move(parent_dir),
                       options, parent_node, std::move(run), slots);
  // The awaiting has to happen here: returning the inner awaitable instead would destroy `staging`
  // while its steps still use it.
  co_return co_await staging.run();
}

}  // namespace vesk::revision

/*
 * Compares one path with the disk and with both states, and writes the outcome into the staged
 * tree as dirty flags, new nodes or removed nodes. DirtyMarker::mark gathers the facts and picks
 * the tracked or the untracked branch. Directories lead back to mark_paths_dirty for their
 * entries, each with a marker of its own, so the recursion shares the state objects and the
 * counters while the ancestry grows with the depth. Nothing is stored here; a failure leaves the
 * marks made so far in memory.
 */
#include "revision/stage/mark_paths_dirty.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log/log.h"
#include "base/runtime/task_context.h"
#include "base/utf8.h"
#include "error_set/boundary/engine_errors.h"
#include "error_set/convert.h"
#include "revision/content/state_content_access.h"
#include "revision/errors/internal_errors.h"
#include "revision/filter/filter.h"
#include "revision/filter/filter_event.h"
#include "revision/node/child_walk_check.h"
#include "revision/node/node_debug.h"
#include "revision/scan/node_discard.h"
#include "revision/stage/path_metadata.h"
#include "revision/stage/unlink_node.h"
#include "revision/state/create_node.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/node_marks.h"
#include "revision/util/blocking_steps.h"
#include "revision/util/case_variation.h"
#include "revision/util/hashing.h"

namespace vesk::revision {
namespace {

using error_set::FileDirtyError;

constexpr std::string_view kDirtyTarget = "vesk_revision::file::dirty";

template <class T>
DirtyResult<T> dirty_text_error(std::string text) {
  return std::unexpected(internal_error_from_string<FileDirtyError>(std::move(text)));
}

// The repository's own directory is never tracked, not even when the filters are skipped.
bool is_repository_directory(std::string_view name) { return name == ".vesk" || name == ".zub"; }

// A directory has no flag of its own: it is a node that is neither a file nor a link, which is why
// a node created with no flags is a directory.
bool is_dirty_directory_node(const Node& record) { return !(record.flags & (node_flags::File | node_flags::Link)); }

// The default value stands for a path that is not there. Its is_dir is false too, so code that
// asks about the kind must look at exists first.
struct PathFacts {
  bool exists = false;
  bool is_dir = false;
  struct stat metadata {};
};

asio::awaitable<PathFacts> path_facts(std::filesystem::path path) {
  std::optional<struct stat> metadata = co_await query_path_metadata(std::move(path));
  if (!metadata) co_return PathFacts{};
  co_return PathFacts{true, S_ISDIR(metadata->st_mode), *metadata};
}

// The entries of a directory by name.
asio::awaitable<DirtyResult<std::vector<std::string>>> list_names(std::filesystem::path dir) {
  // The directory is captured by copy because the error text after the blocking step still needs
  // it.
  auto list = [dir]() -> DirtyResult<std::vector<std::string>> {
    std::error_code error;
    std::filesystem::directory_iterator it(dir, error);
    if (error) return std::unexpected(error_set::new_internal_with_message(error, "Failed to read directory " + dir.string()));
    std::vector<std::string> names;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
      names.push_back(base::utf8_lossy(it->path().filename().native()));
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if the
    // directory were finished. Without this test a partial listing would pass for a whole one.
    if (error) return std::unexpected(error_set::new_internal_with_message(error, "Failed to read directory entry"));
    return names;
  };
  auto listed = co_await run_blocking_in_context(base::try_current_task_context(), std::move(list));
  if (!listed) co_return dirty_text_error<std::vector<std::string>>("Failed to read directory " + dir.string());
  co_return std::move(*listed);
}

// Marks a single path. The marker keeps nothing between paths but the marking it was given, so
// what an earlier path did is learned from the staged tree and the shared counters.
class DirtyMarker {
 public:
  explicit DirtyMarker(DirtyMarking marking)
      : m_(std::move(marking)), repository_(repository_states(m_.context)) {}

  asio::awaitable<DirtyResult<void>> mark(RepoPath path) {
    auto root = working_tree_path(*m_.context);
    if (!root) {
      co_return std::unexpected(error_set::make_traced(
          FileDirtyError(error_set::InvalidArguments{"repository context has no working-tree path"})));
    }
    const std::filesystem::path fs_path = *root / std::string(path.text());
    const PathFacts facts = co_await path_facts(fs_path);
    // The ancestry holds the directories already entered on the way here. A link that leads back
    // to one of them ends here without a mark, as following it would walk the same directories
    // again without end. The root path is exempt from the test.
    if (facts.is_dir && !path.is_root() && m_.ancestry.loops_back(facts.metadata, path.text())) {
      co_return DirtyResult<void>{};
    }
    const std::optional<NodeLink> staged = co_await lookup(m_.staged, path);
    // A path inside a linked repository succeeds without a mark, so it leaves the counters alone
    // and does not stop the other paths.
    if (staged && foreign(*staged)) co_return skip_linked(path);
    std::optional<Node> staged_record;
    // A failed read is not reported here; the node is just not taken for a dirty addition. The
    // branches below read the node again where they need it and report the failure there.
    if (staged) {
      auto read = co_await read_node_in_state(m_.staged, *repository_, staged->node);
      if (read) staged_record = *read;
    }
    // Tested before the current revision is looked at, because with nothing staged both refs may
    // name one object. A file added by an earlier path is then found in the current state as well,
    // and without this test it would be marked modified instead of being kept or reverted as an
    // addition.
    const bool dirty_add = staged_record && has_all(staged_record->flags, node_flags::DirtyAdd);
    if (!dirty_add) {
      const std::optional<NodeLink> current = co_await lookup(m_.current, path);
      if (current) {
        if (foreign(*current)) co_return skip_linked(path);
        co_return co_await mark_tracked(path, fs_path, facts, staged ? staged->node : current->node);
      }
    }
    co_return co_await mark_untracked(path, fs_path, facts, staged);
  }

 private:
  // A failed lookup and a path without a node give the same empty result, so callers treat both as
  // not held. The text is copied into this frame so that it lives until the lookup has finished.
  asio::awaitable<std::optional<NodeLink>> lookup(StateRef state, const RepoPath& path) {
    const std::string text(path.text());
    auto found = co_await find_node_link(std::move(state), *repository_, text);
    if (!found || found->node == kNoNode) co_return std::nullopt;
    co_return *found;
  }

  // A node id has meaning only within its own repository's state, so a link for which this is true
  // must not have its node read or marked through repository_.
  bool foreign(const NodeLink& link) const { return link.repository_id != repository_->repository_id(); }

  DirtyResult<void> skip_linked(const RepoPath& path) const {
    VESK_LOG_DEBUG(kDirtyTarget, "Path {} lies in a linked repository, not marked", path.text());
    return DirtyResult<void>{};
  }

  // Forcing, or having no filter, lets every path through. The reporting form is for entries met
  // on disk; the delete walk asks without a report.
  bool filtered(const RepoPath& path, bool is_directory, bool report) const {
    if (m_.force || m_.context->ignore_filter() == nullptr) return false;
    const uint16_t both = kIgnoreFilterBit | kViewFilterBit;
    if (report) return filter_pair_matches_reported(*m_.context->ignore_filter(), path, is_directory, both);
    return filter_pair_matches(*m_.context->ignore_filter(), path, is_directory, both);
  }

  // Whether the tracked file of a path gone from disk is there under another letter case: a rename
  // of the file, as a scan sees it, rather than its deletion.
  asio::awaitable<DirtyResult<bool>> renamed_in_case_only(const RepoPath& path, NodeId node) {
    auto read = co_await read_node_in_state(m_.staged, *repository_, node);
    VESK_CO_TRY(record, forward<FileDirtyError>(std::move(read), "Failed deserializing state node block"));
    // A node without the File flag is not considered for a case rename, so a directory that is
    // gone goes on to the delete walk even if another spelling of it exists.
    if ((record.flags & node_flags::File) == 0) co_return false;
    auto root = working_tree_path(*m_.context);
    if (!root) co_return false;
    auto spelled = co_await find_path_case_variation(*root, path);
    // The spelling found must differ from the one asked for: with "docs/Readme" tracked and only
    // "docs/README" on disk, the two differ and the answer is yes if that entry is a regular file.
    if (!spelled || *spelled == path.text()) co_return false;
    const PathFacts facts = co_await path_facts(*root / *spelled);
    co_return facts.exists && S_ISREG(facts.metadata.st_mode);
  }

  // The path is in the current revision.
  asio::awaitable<DirtyResult<void>> mark_tracked(const RepoPath& path, const std::filesystem::path& fs_path,
                                                  PathFacts facts, NodeId node) {
    if (!facts.exists) {
      auto checked = co_await renamed_in_case_only(path, node);
      VESK_CO_TRY(case_renamed, std::move(checked));
      // The order of the tests matters: a missing path must be told apart from a case rename
      // first, as the delete walk would mark the file deleted although it stands under its new
      // spelling.
      if (!case_renamed) co_return co_await delete_walk(node, path);
      auto marked = co_await set_node_dirty_flags(m_.staged, *repository_, node, node_flags::DirtyMove, true);
      VESK_CO_TRY_VOID(forward<FileDirtyError>(std::move(marked), "Failed to mark node as dirty move"));
      // A rename in case only has no counter of its own and is counted as a modification, which is
      // enough for the state to be stored.
      m_.counters->modified.fetch_add(1);
      co_return DirtyResult<void>{};
    }
    auto read = co_await read_node_in_state(m_.staged, *repository_, node);
    VESK_CO_TRY(record, forward<FileDirtyError>(std::move(read), "Failed deserializing state node block"));
    // Comes before the directory branch, since a file node whose path now holds a directory has no
    // children to walk, and a directory node whose path holds a file must not be marked modified.
    if (replaced_by_other_kind(record, facts)) co_return co_await mark_replaced(node);
    if (facts.is_dir) {
      // A directory named by itself is not walked, which would mark every file in it modified; what
      // it holds otherwise than the revision is marked all the same: a sync may have written part of
      // a directory that had been deleted whole, leaving the other entries gone, and a commit may
      // have taken out the file whose deletion spoke for the untracked entries of a directory.
      if (!m_.walks_tracked_directories) co_return co_await mark_changes_within(path, fs_path, facts);
      co_return co_await walk_directory(path, fs_path, facts);
    }
    // The path exists, is not a directory and agrees in kind with its node. Its content is not
    // compared, so a named file is marked modified even when its bytes are unchanged.
    auto marked = co_await set_node_dirty_flags(m_.staged, *repository_, node, node_flags::DirtyModify, true);
    VESK_CO_TRY_VOID(forward<FileDirtyError>(std::move(marked), "Failed to mark node as dirty"));
    m_.counters->modified.fetch_add(1);
    co_return DirtyResult<void>{};
  }

  // A directory node whose path now holds something else, or a file node whose path holds a
  // directory; a link is followed, so a directory stands rightly where it is.
  static bool replaced_by_other_kind(const Node& record, const PathFacts& facts) {
    // The path must exist when this is asked: for a missing one is_dir is false, and a directory
    // node would pass for replaced. Both callers test exists first.
    if (record.flags & node_flags::Link) return false;
    return is_dirty_directory_node(record) ? !facts.is_dir : facts.is_dir;
  }

  // The node is marked deleted, as a scan marks a node whose entry changed its kind: what stands in
  // its place has no node, and a status from the marks reports it from the working tree.
  asio::awaitable<DirtyResult<void>> mark_replaced(NodeId node) {
    // Only this node is marked, unlike in delete_walk, which goes on to the nodes below a
    // directory.
    m_.counters->deleted.fetch_add(1);
    auto marked = co_await set_node_dirty_flags(m_.staged, *repository_, node, node_flags::DirtyDelete, true);
    co_return forward<FileDirtyError>(std::move(marked), "Failed to mark node as dirty delete");
  }

  // The path is new to the current revision, or a dirty add of an earlier call.
  asio::awaitable<DirtyResult<void>> mark_untracked(const RepoPath& path, const std::filesystem::path& fs_path,
                                                    PathFacts facts, std::optional<NodeLink> staged) {
    if (!facts.exists) {
      // Neither state holds the path and the disk does not either, so there is nothing to mark and
      // the call succeeds.
      if (!staged) co_return DirtyResult<void>{};
      auto read = co_await read_node_in_state(m_.staged, *repository_, staged->node);
      VESK_CO_TRY(record, forward<FileDirtyError>(std::move(read), "Failed to get staged node"));
      // Only a dirty addition may be taken back by removing its node. A node staged in another way
      // is left as it is, although its file is gone.
      if (!has_all(record.flags, node_flags::DirtyAdd)) co_return DirtyResult<void>{};
      co_return co_await revert_dirty_add(staged->node, record);
    }
    if (!facts.is_dir) {
      // A file that already has a staged node needs no second one. Nothing is counted, so
      // repeating the call for the same new file does not by itself cause a store.
      if (staged) co_return DirtyResult<void>{};
      co_return co_await add_node(path, true);
    }
    // The directory gets its node before its entries are walked. In the other order ensure_parents
    // would create it for the first entry, marked Dirty and not as an addition. A directory
    // already staged is still walked, since it may hold new entries.
    if (!staged) {
      auto added = co_await add_node(path, false);
      VESK_CO_TRY_VOID(std::move(added));
    }
    co_return co_await walk_directory(path, fs_path, facts);
  }

  // Finds or creates the chain of directories above the path and returns the last one. For
  // "a/b/c.txt" with "a" present, "a" is found, "b" is created below it and the id of "b" is
  // returned; "c.txt" itself is left to add_node. A path directly in the root gives the root node.
  asio::awaitable<DirtyResult<NodeId>> ensure_parents(const RepoPath& path) {
    NodeId current = kRootNode;
    const std::optional<std::string_view> parent = parent_text_of_path(path);
    if (!parent || parent->empty()) co_return current;
    RepoPath rest = repo_path_from_str(*parent);
    while (!rest.is_root()) {
      const std::string component(pop_first_component(rest));
      if (component.empty()) continue;
      // The search goes by the hash of the case-folded name, so "Docs" and "docs" lead to the same
      // parent node and no second directory is created.
      auto found = co_await find_child_node(m_.staged, *repository_, hash_name_casefolded(component), current);
      if (found) {
        current = *found;
        continue;
      }
      Node record{};
      record.name_hash = hash_name_casefolded(component);
      auto created = co_await create_node(m_.staged, *repository_, record, component, current);
      VESK_CO_TRY(node, forward<FileDirtyError>(std::move(created), "Failed to create parent directory for dirty add"));
      // A parent made on the way is marked Dirty and not DirtyAdd, and it is not counted: the
      // addition is the path that was named, not the directories it needed.
      auto marked = co_await set_node_dirty_flags(m_.staged, *repository_, node, node_flags::Dirty, true);
      VESK_CO_TRY_VOID(forward<FileDirtyError>(std::move(marked), "Failed to mark created parent directory dirty"));
      current = node;
    }
    co_return current;
  }

  // Creates the node first and marks it afterwards, as the flag is set by node id. The counter
  // moves last, so a failed addition is not counted.
  asio::awaitable<DirtyResult<void>> add_node(const RepoPath& path, bool file) {
    auto parents = co_await ensure_parents(path);
    VESK_CO_TRY(parent, std::move(parents));
    const std::string name(file_name_of_path(path));
    Node record{};
    record.flags = file ? node_flags::File : node_flags::NoFlags;
    record.name_hash = hash_name_casefolded(name);
    auto created = co_await create_node(m_.staged, *repository_, record, name, parent);
    VESK_CO_TRY(node, forward<FileDirtyError>(std::move(created),
                                              file ? "Failed to add dirty node" : "Failed to add dirty directory node"));
    auto marked = co_await set_node_dirty_flags(m_.staged, *repository_, node, node_flags::DirtyAdd, true);
    VESK_CO_TRY_VOID(forward<FileDirtyError>(std::move(marked), file
                                                                     ? "Failed to mark dirty add and propagate to parents"
                                                                     : "Failed to mark dirty add directory and propagate to parents"));
    m_.counters->added.fetch_add(1);
    co_return DirtyResult<void>{};
  }

  asio::awaitable<DirtyResult<void>> delete_walk(NodeId node, RepoPath path) {
    auto read = co_await read_node_in_state(m_.staged, *repository_, node);
    VESK_CO_TRY(record, forward<FileDirtyError>(std::move(read), "Failed deserializing state node block"));
    // A node already marked deleted ends the walk here, without a count and without a look at its
    // children. Deleting the same directory twice therefore counts nothing the second time.
    if (has_all(record.flags, node_flags::DirtyDelete)) co_return DirtyResult<void>{};
    m_.counters->deleted.fetch_add(1);
    auto marked = co_await set_node_dirty_flags(m_.staged, *repository_, node, node_flags::DirtyDelete, true);
    VESK_CO_TRY_VOID(forward<FileDirtyError>(std::move(marked), "Failed to mark node as dirty delete"));
    if (!is_dirty_directory_node(record)) co_return DirtyResult<void>{};
    ChildWalkCheck check = ChildWalkCheck::for_directory(node);
    // The walk follows the sibling links from the first child. Each child's record is read before
    // the descent and its sibling used after it, which works because the descent changes flags
    // only and leaves the links alone.
    for (NodeId child = record.child; is_chain_node(child);) {
      auto child_read = co_await read_node_in_state(m_.staged, *repository_, child);
      VESK_CO_TRY(child_record, forward<FileDirtyError>(std::move(child_read), "Failed deserializing state node block"));
      auto named = co_await node_name_clone(m_.staged, *repository_, child);
      VESK_CO_TRY(name, forward<FileDirtyError>(std::move(named), "Failed to get child name"));
      RepoPath child_path_value = child_path(path, name);
      // An excluded child keeps its flags and its whole subtree is passed over. For a directory
      // with three files, one of them ignored, the count is 1 for the directory plus 2 for the
      // files, so 3.
      if (!filtered(child_path_value, is_dirty_directory_node(child_record), false)) {
        auto walked = co_await delete_walk(child, std::move(child_path_value));
        VESK_CO_TRY_VOID(std::move(walked));
      }
      // Tested before the step to the next sibling, so that a child whose record does not fit the
      // directory being walked ends the walk with an error instead of leading it into another
      // chain.
      auto parent_ok = check_child_parent(child_record, child, node, check);
      VESK_CO_TRY_VOID(forward<FileDirtyError>(std::move(parent_ok), "Invalid node hierarchy in dirty delete walk"));
      child = child_record.sibling;
    }
    co_return DirtyResult<void>{};
  }

  template <class F>
  asio::awaitable<DirtyResult<void>> change_flags(NodeId node, F change, std::string_view failure) {
    auto loaded = co_await get_node_block(m_.staged, *repository_, node_block_of(node));
    VESK_CO_TRY(block, forward<FileDirtyError>(std::move(loaded), failure));
    // The change is applied to the flags as they stand in the block, not to a record read earlier.
    // The record here is a copy, so without set_node the new flags would be lost.
    change_node_block(*m_.staged, block, node_block_of(node), [&](NodeBlockData& data) {
      Node record = data.node(node_slot_of(node));
      record.flags = change(record.flags);
      data.set_node(node_slot_of(node), record);
    });
    co_return DirtyResult<void>{};
  }

  asio::awaitable<DirtyResult<void>> discard(NodeId node, const Node& record) {
    auto unlinking = unlink_node_from_parent(m_.staged, repository_, node);
    auto unlinked = co_await std::move(unlinking);
    VESK_CO_TRY(found, forward<FileDirtyError>(std::move(unlinked), "Failed to discard reverted dirty add node"));
    // The node names a parent whose chain does not hold it. The call stops before the subtree is
    // discarded, because the links can no longer tell what belongs to it.
    if (!found) {
      co_return dirty_text_error<void>(fmt::format(
          "Discard hierarchy broken: node {} (parent={}, sibling_in_node={}, flags={:x}) not in parent.child chain",
          node, record.parent, record.sibling, record.flags));
    }
    // The discard is given a counter record of its own that nobody reads afterwards; the marking's
    // counters are moved by revert_dirty_add instead.
    auto observers = DiscardObservers::counting(std::make_shared<DiscardCounterRecord>());
    auto discarding = discard_node_subtree(m_.staged, repository_, node, DiscardOptions{true, true}, std::move(observers));
    auto discarded = co_await std::move(discarding);
    VESK_CO_TRY_VOID(forward<FileDirtyError>(std::move(discarded), "Failed to discard reverted dirty add node"));
    co_return DirtyResult<void>{};
  }

  // Takes back an addition whose file or directory is gone again. The record is a copy read before
  // the change, so its parent can still be used once the node has been discarded.
  asio::awaitable<DirtyResult<void>> revert_dirty_add(NodeId node, Node record) {
    auto kinds = [](NodeFlags flags) { return NodeFlags(flags & kUnmarkedBits); };
    auto cleared = co_await change_flags(node, std::move(kinds), "Failed to get block");
    VESK_CO_TRY_VOID(std::move(cleared));
    auto discarded = co_await discard(node, record);
    VESK_CO_TRY_VOID(std::move(discarded));
    // Done after the unlinking, so the reverted node is no longer among the children looked at.
    // The parent loses its dirty mark only if no other child is dirty: with two new files in a
    // directory, reverting one leaves the mark and reverting the second clears it.
    if (record.parent != kNoNode) {
      auto dirty_child = co_await find_dirty_child(m_.staged, *repository_, record.parent);
      VESK_CO_TRY(has_dirty, forward<FileDirtyError>(std::move(dirty_child), "Failed to check dirty children"));
      if (!has_dirty) {
        auto clean = [](NodeFlags flags) { return without_dirty_mark(flags); };
        auto cleaned = co_await change_flags(record.parent, std::move(clean), "Failed to get parent block");
        VESK_CO_TRY_VOID(std::move(cleaned));
      }
    }
    // Counted although no node is marked deleted. Without it a call that only reverts additions
    // would have a total of zero, and dirty_paths would return without storing the changed tree.
    m_.counters->deleted.fetch_add(1);
    co_return DirtyResult<void>{};
  }

  // Marks the entries of the directory at `path` as entered from it, so that a link leading back to
  // it or above is passed over: all of them, or with `untracked_only` those that no node of the
  // current or the staged state holds. The marking they were marked with is returned.
  asio::awaitable<DirtyResult<DirtyMarking>> mark_listed_entries(const RepoPath& path,
                                                                const std::filesystem::path& fs_path,
                                                                const PathFacts& facts, bool untracked_only) {
    auto listed = co_await list_names(fs_path);
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    // A copy, so the longer ancestry holds for the entries of this directory only and not for its
    // siblings. The counters are shared through a pointer, so what the entries count still adds up
    // in one place.
    DirtyMarking inside = m_;
    inside.ancestry = m_.ancestry.entered(facts.metadata);
    for (const std::string& name : *listed) {
      if (is_repository_directory(name)) continue;
      RepoPath child = child_path(path, name);
      // The listing gives names without kinds, so the filter is asked as for a directory whatever
      // the entry is.
      if (filtered(child, true, true)) continue;
      // A node in either state is enough to pass the entry over. The current state covers tracked
      // files, which must not be marked modified here; the staged one covers additions made by an
      // earlier call.
      if (untracked_only) {
        const std::optional<NodeLink> tracked = co_await lookup(m_.current, child);
        if (tracked) continue;
        const std::optional<NodeLink> staged = co_await lookup(m_.staged, child);
        if (staged) continue;
      }
      auto marking = mark_paths_dirty(inside, std::move(child));
      auto marked = co_await std::move(marking);
      VESK_CO_TRY_VOID(std::move(marked));
    }
    co_return inside;
  }

  asio::awaitable<DirtyResult<void>> walk_directory(RepoPath path, std::filesystem::path fs_path, PathFacts facts) {
    // The listing shows only what stands on disk, so entries that are gone need the second pass.
    // That pass can use the marking without this directory in its ancestry, because it marks only
    // missing paths and the loop test concerns directories that exist.
    VESK_CO_TRY_VOID(co_await mark_listed_entries(path, fs_path, facts, false));
    co_return co_await mark_vanished_children(std::move(path), std::move(fs_path), Descend::No, m_);
  }

  enum class Descend { No, Yes };

  // What the directory at `path`, tracked and standing, holds otherwise than the current revision,
  // without marking the files that stand in it modified: the entries no node holds are marked as
  // added, and those gone or of another kind (below every tracked directory that still stands too)
  // as deleted or replaced.
  asio::awaitable<DirtyResult<void>> mark_changes_within(RepoPath path, std::filesystem::path fs_path,
                                                         PathFacts facts) {
    // The marking that includes this directory is passed on, because the second pass also enters
    // tracked directories that still stand, and a link below them may lead back here.
    VESK_CO_TRY(inside, co_await mark_listed_entries(path, fs_path, facts, true));
    co_return co_await mark_vanished_children(std::move(path), std::move(fs_path), Descend::Yes, inside);
  }

  // Marks, through `below`, each entry the current revision holds in the directory at `path` that is
  // gone from disk. With `Descend::Yes` also each that now stands as an entry of another kind, and
  // each tracked directory still standing, whose marking looks below it the same way; the files that
  // stand as they were are left unmarked.
  asio::awaitable<DirtyResult<void>> mark_vanished_children(RepoPath path, std::filesystem::path fs_path,
                                                            Descend descend, const DirtyMarking& below) {
    const std::optional<NodeLink> directory = co_await lookup(m_.current, path);
    // A directory the current revision does not hold has nothing that could be gone from it, so a
    // newly added one ends here.
    if (!directory || foreign(*directory)) co_return DirtyResult<void>{};
    auto read = co_await read_node_in_state(m_.current, *repository_, directory->node);
    if (!read || !is_dirty_directory_node(*read)) co_return DirtyResult<void>{};
    auto loaded = co_await load_node_state(m_.current, *repository_, directory->node);
    VESK_CO_TRY(children, forward<FileDirtyError>(std::move(loaded), "Failed to get directory children"));
    for (NodeId child : children.ids) {
      auto named = co_await node_name_clone(m_.current, *repository_, child);
      VESK_CO_TRY(name, forward<FileDirtyError>(std::move(named), "Failed to get child name"));
      std::filesystem::path child_fs_path = fs_path / name;
      const PathFacts facts = co_await path_facts(std::move(child_fs_path));
      // With Descend::No a missing entry is the only reason to mark; entries that still stand were
      // reached through the listing already.
      bool marks = !facts.exists;
      if (facts.exists && descend == Descend::Yes) {
        auto child_read = co_await read_node_in_state(m_.current, *repository_, child);
        VESK_CO_TRY(record, forward<FileDirtyError>(std::move(child_read), "Failed deserializing state node block"));
        // A tracked file that is now a directory passes the first test, and a tracked directory
        // that still stands passes the second. A tracked file that is still a file passes neither
        // and stays unmarked.
        marks = replaced_by_other_kind(record, facts) || (facts.is_dir && is_dirty_directory_node(record));
      }
      if (!marks) continue;
      // The path goes through the full marking again, which looks up its node and the disk anew
      // and so arrives at the delete walk, the replacement mark or the look inside a directory.
      auto marking = mark_paths_dirty(below, child_path(path, name));
      auto marked = co_await std::move(marking);
      VESK_CO_TRY_VOID(std::move(marked));
    }
    co_return DirtyResult<void>{};
  }

  // Copied for each marker, but the states and counters in it are shared, so copies differ only in
  // settings and ancestry.
  DirtyMarking m_;
  StateRepositoryRef repository_;
};

}  // namespace

// The entry point for the recursion as well as for callers. It takes its arguments by value
// because the coroutine does not run until it is awaited: callers keep the awaitable in a variable
// first, and a reference to a temporary path would be dangling by then. The marker lives in this
// frame until the marking has ended.
asio::awaitable<DirtyResult<void>> mark_paths_dirty(DirtyMarking marking, RepoPath path) {
  DirtyMarker marker(std::move(marking));
  co_return co_await marker.mark(std::move(path));
}

}  // namespace vesk::revision

/*
 * Stages one path by walking from a start node down to it, component by component, then staging a
 * directory's contents, or by recording a deletion when the disk no longer has the path. The
 * walk's state is one position, holding node, disk directory, repository path and target, which
 * moves together and can pass into a linked repository, after which later steps work on that
 * repository's state. A path gone from disk is looked up in the node state instead: a node that
 * was itself a staged addition is taken out again, along with parents it leaves empty, and another
 * node goes through the delete walk. Counters, force switch and link map live in the run that the
 * steps share.
 */
#include "revision/stage/stage_path.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "base/runtime/task_context.h"
#include "error_set/convert.h"
#include "revision/errors/internal_errors.h"
#include "revision/path/resolve.h"
#include "revision/stage/addition_take_out.h"
#include "revision/stage/path_metadata.h"
#include "revision/stage/stage_delete.h"
#include "revision/stage/stage_directory_walk.h"
#include "revision/stage/stage_link_enter.h"
#include "revision/stage/stage_log.h"
#include "revision/stage/stage_node.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/util/blocking_steps.h"
#include "revision/util/case_variation.h"

namespace vesk::revision {
namespace {

using error_set::StageError;

constexpr std::string_view kStagePathTarget = "vesk_revision::stage";
constexpr std::string_view kLinksRefused = "Links not yet implemented, cannot perform actions in other repositories";

// The name found on disk replaces the asked text, so `SRC/a.txt` becomes `src/a.txt` under `root`
// when that is how the disk spells it. With no match the asked text is kept, so a path that is
// gone still gives a full path for the metadata query that detects its absence.
asio::awaitable<std::filesystem::path> disk_spelling(std::filesystem::path root, RepoPath path) {
  if (path.is_root()) co_return root;
  auto found = co_await find_path_case_variation(root, path);
  if (found) co_return root / *found;
  co_return root / std::string(path.text());
}

// Whether the working tree may hold a directory at `path`: true also when that cannot be told (a
// failed look other than "nothing there"), so that the node stays.
asio::awaitable<bool> directory_on_disk(const RepositoryContext& context, const RepoPath& path) {
  const auto& root = context.working_tree_root();
  if (!root) co_return true;
  const std::filesystem::path at = *root / std::string(path.text());
  // The lookup may block, so it runs away from the coroutine's thread. The lambda owns its copy of
  // the path.
  auto probing = base::run_blocking([at] {
    std::error_code code;
    const std::filesystem::file_status status = std::filesystem::status(at, code);
    // "No such file" and "not a directory" (a parent is a file now) both prove that no directory
    // stands here and give false. Another error, such as denied permission, proves nothing and
    // gives true.
    if (code) return code != std::errc::no_such_file_or_directory && code != std::errc::not_a_directory;
    return std::filesystem::is_directory(status);
  });
  co_return co_await std::move(probing);
}

// After an addition below `parent` (at `path`'s parent) was taken out: each directory above it that
// is left empty, is an addition itself and no longer stands as a directory in the working tree goes
// too, as nothing is left to record for it (a new directory staged with its file, then replaced by a
// file).
asio::awaitable<StageResult<void>> take_out_emptied_parents(const StageTarget& target, StageRun& run, NodeId parent,
                                                            RepoPath path) {
  // `path` arrives naming the entry that was taken out. It is cut by one component here and again
  // at the end of each round, so that `parent` and `path` keep naming the same directory.
  parent_view(path);
  while (is_chain_node(parent) && !path.is_root()) {
    auto read = co_await read_node_in_state(target.state, *target.repository, parent);
    VESK_CO_TRY(record, forward<StageError>(std::move(read), "Failed to resolve node path in state"));
    // The node is read anew in each round because the removal before it may have emptied it. With
    // `a/b/c.txt` taken out and `a/d.txt` still staged, `b` has no child left and can go, while
    // `a` still has one and ends the climb.
    if (!is_directory_node(record) || is_chain_node(record.child)) break;
    auto checked = co_await is_addition_to_take_out(target, parent, record);
    VESK_CO_TRY(addition, std::move(checked));
    if (!addition) break;
    const bool directory = co_await directory_on_disk(*target.context, path);
    if (directory) break;
    std::vector<NodeId> nodes{parent};
    auto taken = co_await take_out_additions(target, run, std::move(nodes));
    VESK_CO_TRY_VOID(std::move(taken));
    // `record` was read before the removal, so the way up is still known once the node itself is
    // taken out.
    parent = record.parent;
    parent_view(path);
  }
  co_return StageResult<void>{};
}

// A path that is gone from disk: the deletion of its node, when the state has one.
asio::awaitable<StageResult<NodeRef>> stage_absent_path(RepoPath relative, StageTarget target, StageOptions options,
                                                        NodeId start_node, StageRunRef run) {
  VESK_LOG_DEBUG(kStagePathTarget, "Path not found, staging delete: {}/{}", stage_root_text(*target.context), relative.text());
  const std::string text(relative.text());
  auto found = co_await find_node_link_recursive(target.state, *target.repository, text, start_node);
  if (!found || found->node == kNoNode) {
    VESK_LOG_DEBUG(kStagePathTarget, "Path {} does not exist in repository", relative.text());
    // Neither disk nor state knows the path. That is an error for a plain request, while force
    // turns it into the absent reference and staging goes on.
    if (!run->force) co_return std::unexpected(stage_internal_error_from_string(fmt::format("Invalid path {}", text)));
    VESK_LOG_DEBUG(kStagePathTarget, "Non-existing path ignored by force flag");
    co_return absent_path_ref();
  }
  // Decided before `target` may be replaced below. Compared afterwards, the ids would describe the
  // linked repository, and the parent clean-up further down would lose its condition.
  const bool in_own_repository = found->repository_id == target.repository->repository_id();
  if (!in_own_repository) {
    // The path lies inside a linked repository: its deletion is staged in that repository's state.
    auto entering = enter_stage_links_of_path(target, *run, relative, false);
    VESK_CO_TRY(linked, co_await std::move(entering));
    target = std::move(linked.target);
  }
  auto node_path = co_await node_path_in_state(target.state, *target.repository, found->node);
  VESK_CO_TRY(in_state, forward<StageError>(std::move(node_path), "Failed to resolve node path in state"));
  // The comparison affects the log alone. The deletion goes by node id, so a path that differs in
  // case from the state's spelling still reaches its node.
  if (in_state != relative.text()) {
    VESK_LOG_DEBUG(kStagePathTarget, "Path {} exist in repository with different case {}", relative.text(), in_state);
  } else {
    VESK_LOG_DEBUG(kStagePathTarget, "Path {} exist in repository with matching case, stage deletion", relative.text());
  }
  auto read = co_await read_node_in_state(target.state, *target.repository, found->node);
  VESK_CO_TRY(record, forward<StageError>(std::move(read), "Failed to resolve node path in state"));
  auto checked = co_await is_addition_to_take_out(target, found->node, record);
  VESK_CO_TRY(addition, std::move(checked));
  // An addition has no earlier entry to delete, so its node is taken out of the state rather than
  // staged as deleted.
  if (addition) {
    std::vector<NodeId> nodes{found->node};
    auto taken = co_await take_out_additions(target, *run, std::move(nodes));
    VESK_CO_TRY_VOID(std::move(taken));
    // After a link was crossed, `target` belongs to the linked repository, and directories left
    // empty there are not climbed.
    if (in_own_repository) {
      auto emptied = co_await take_out_emptied_parents(target, *run, record.parent, relative);
      VESK_CO_TRY_VOID(std::move(emptied));
    }
    co_return absent_path_ref();
  }
  auto deleted = co_await stage_delete_walk(*target.repository, target.state, run->counters, run->link_map.get(),
                                            found->node, options.node_flags);
  VESK_CO_TRY_VOID(std::move(deleted));
  co_return absent_path_ref();
}

// Where the walk down the path stands.
struct WalkPosition {
  // The fields advance as one: after component `b` below `a`, `node` is the node of `b`, `dir`
  // ends in `a/b` and so does `repo_path`. Crossing a link swaps `node` for the linked root and
  // replaces `target`, while `dir` and `repo_path` keep counting from where the walk began.
  NodeId node;
  std::filesystem::path dir;
  RepoPath repo_path;
  StageTarget target;  // the linked repository's once the walk crossed a link
};

// Stages one component below `position` and moves the position onto its node; the reference to
// return at once when the component was reserved or filtered.
asio::awaitable<StageResult<std::optional<NodeRef>>> walk_component(WalkPosition& position, std::string component,
                                                                    StageOptions options, const StageRunRef& run) {
  const StageTarget target = position.target;
  const std::filesystem::path entry = position.dir / component;
  std::optional<struct stat> metadata = co_await query_path_metadata(entry);
  // The caller has already found the whole path on disk, so a component without metadata is an
  // error here and not a deletion.
  if (!metadata) {
    co_return std::unexpected(stage_internal_error_from_string(
        fmt::format("Failed to query file system metadata for path {}", entry.string())));
  }
  auto staging = stage_node(*metadata, component, target, position.repo_path, position.dir, options, position.node, run);
  auto staged = co_await std::move(staging);
  VESK_CO_TRY(ref, std::move(staged));
  const NodeId node = static_cast<NodeId>(ref.node);
  // No node was staged that the walk could stand on. The position stays unmoved, and the caller
  // returns this reference without going deeper.
  if (node == kRootNode || node == kNoNode) co_return std::optional<NodeRef>(ref);
  auto named = co_await node_name_clone(target.state, *target.repository, node);
  VESK_CO_TRY(name, forward<StageError>(std::move(named), "Failed to resolve node name"));
  auto read = co_await read_node_in_state(target.state, *target.repository, node);
  VESK_CO_TRY(record, forward<StageError>(std::move(read),
                                          "Node not found in child node list, inconsistent repository state"));
  // The position is extended by the name stored in the node, not by `component`. It has to move
  // before a link is entered, because entering takes the link's own repository path.
  position.repo_path = child_path(position.repo_path, name);
  position.dir /= name;
  position.node = node;
  if (record.flags & node_flags::Link) {
    // Only a run that stores the linked states it changes may stage below a link.
    if (!run->link_map) co_return std::unexpected(stage_internal_error_from_text(kLinksRefused));
    auto entering = enter_stage_link(target, *run, node, record, position.repo_path);
    VESK_CO_TRY(entered, co_await std::move(entering));
    position.target = std::move(entered.target);
    position.node = entered.root;
  }
  // An empty optional tells the caller to go on with the next component.
  co_return std::optional<NodeRef>{};
}

// The walk below a staged directory starts inside the root and every directory on the way down; a
// staged directory that is one of those (a link back to it) is not walked.
asio::awaitable<WalkAncestry> walk_start_ancestry(std::filesystem::path root, RepoPath relative) {
  auto query = [root = std::move(root), relative = std::move(relative)] { return ancestry_above(root, relative); };
  auto queried = co_await run_blocking_in_context(base::try_current_task_context(), std::move(query));
  // A query that could not be completed gives an empty ancestry instead of failing the staging.
  co_return queried ? std::move(*queried) : WalkAncestry{};
}

asio::awaitable<StageResult<void>> walk_contents(const WalkPosition& position, StageOptions options,
                                                 const StageRunRef& run, WalkAncestry above) {
  run->counters.begin_walk();
  auto walking = stage_directory_walk(position.target, position.node, position.dir, position.repo_path, options, run,
                                      std::move(above));
  // The result is held until `end_walk` has run, so the counters' walk is closed when the walk
  // returns an error too.
  auto walked = co_await std::move(walking);
  run->counters.end_walk();
  co_return walked;
}

}  // namespace

std::string stage_root_text(const RepositoryContext& context) {
  const auto& root = context.working_tree_root();
  return root ? root->string() : std::string("<unset>");
}

NodeRef absent_path_ref() { return NodeRef{0, base::Id16{}, base::Address{}}; }

asio::awaitable<StageResult<NodeRef>> stage_path(std::filesystem::path root, RepoPath base_path, RepoPath path,
                                                 StageTarget target, StageOptions options, NodeId start_node,
                                                 StageRunRef run) {
  VESK_LOG_DEBUG(kStagePathTarget, "Staging path: {}/{}", root.string(), path.text());
  const std::filesystem::path fs_path = co_await disk_spelling(root, path);
  auto made = repo_path_from_fs_path(root.string(), fs_path.string());
  VESK_CO_TRY(relative, forward<StageError>(std::move(made), fmt::format("Invalid path {}", path.text())));
  // Filtering comes before the look at the disk, so a filtered path that is gone is not staged as
  // deleted.
  if (stage_path_filtered(*run, *target.context, relative)) co_return empty_node_ref();

  std::optional<struct stat> metadata = co_await query_path_metadata(fs_path);
  if (!metadata) co_return co_await stage_absent_path(std::move(relative), std::move(target), options, start_node, run);
  const bool is_directory = S_ISDIR(metadata->st_mode);
  if (S_ISREG(metadata->st_mode)) {
    VESK_LOG_DEBUG(kStagePathTarget, "Stage file: {}/{}", stage_root_text(*target.context), relative.text());
  } else if (is_directory) {
    VESK_LOG_DEBUG(kStagePathTarget, "Stage directory: {}/{}", stage_root_text(*target.context), relative.text());
  } else {
    // Sockets, pipes, devices and the like are refused here, before any component above them has
    // been staged.
    co_return std::unexpected(stage_internal_error_from_string(
        fmt::format("Failed to stage path {}, unsupported type", fs_path.string())));
  }

  WalkPosition position{start_node, root, std::move(base_path), target};
  // The loop consumes this copy, as `relative` is needed again for the ancestry. For `a/b/c.txt`
  // it pops `a`, `b` and `c.txt`, staging each below the one before. An empty path skips the loop
  // and leaves the position at `start_node`.
  RepoPath rest = relative;
  while (!rest.is_root()) {
    std::string component(pop_first_component(rest));
    if (component.empty() || component == ".") continue;
    auto stepped = co_await walk_component(position, std::move(component), options, run);
    VESK_CO_TRY(stopped, std::move(stepped));
    if (stopped) co_return *stopped;
  }
  // A file ends with its own node. `no_children` stops a directory at the same point, which lets a
  // caller stage a shared parent without taking along everything in it.
  if (!options.no_children && (position.node == kRootNode || is_directory)) {
    WalkAncestry above = co_await walk_start_ancestry(root, relative);
    // If `a/b/back` leads back to `a`, walking it would enter `a` again from inside itself. Its
    // node is already staged by the loop above, so the reference is returned without a walk.
    if (is_directory && above.loops_back(*metadata, relative.text())) {
      co_return stage_node_ref(position.target, position.node);
    }
    auto walked = co_await walk_contents(position, options, run, std::move(above));
    VESK_CO_TRY_VOID(std::move(walked));
  }
  // Built from the position and not from the arguments: when the last component was a link, this
  // refers to the root node in the linked repository's state.
  co_return stage_node_ref(position.target, position.node);
}

}  // namespace vesk::revision

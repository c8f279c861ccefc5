/*
 * Brings a directory node in line with the directory on disk. A DirectoryWalk loads the node's
 * children, lists the entries, merges case variants if allowed, and stages the entries in turn,
 * striking matched children off its list; what remains on the list has vanished and is deleted or
 * taken out. Subdirectories go through stage_directory_task, which resolves the node's name,
 * switches to the linked repository for a link, and calls stage_directory_walk again. Every level
 * joins its own tasks, so a walk ends after its whole subtree, and errors travel back up through
 * those joins.
 */
#include "revision/stage/stage_directory_walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log/log.h"
#include "base/runtime/join_set.h"
#include "base/runtime/task_context.h"
#include "error_set/convert.h"
#include "revision/errors/internal_errors.h"
#include "revision/stage/addition_take_out.h"
#include "revision/stage/stage_delete.h"
#include "revision/stage/stage_link_enter.h"
#include "revision/stage/stage_node.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/util/blocking_steps.h"
#include "revision/util/dir_status.h"
#include "revision/util/join_failure.h"

namespace vesk::revision {
namespace {

using error_set::StageError;

constexpr std::string_view kStageDirectoryWalkTarget = "vesk_revision::stage";
constexpr std::string_view kCaseMismatch = "A name case mismatch was detected";

// The children are matched by hash alone during the walk; a name is fetched from the state only
// for those left over at the end.
struct ChildEntry {
  NodeId id = kNoNode;
  uint64_t name_hash = 0;
};

bool is_directory_status(const FileStatus& entry) { return S_ISDIR(entry.metadata.st_mode); }
bool is_regular_status(const FileStatus& entry) { return S_ISREG(entry.metadata.st_mode); }

// Equal hashes end up side by side, which settle_case_variants relies on. The name breaks ties, so
// the order within such a run does not depend on the listing: "Docs" comes before "docs", as 'D'
// is the smaller byte.
bool entry_order(const FileStatus& a, const FileStatus& b) {
  if (a.name_hash != b.name_hash) return a.name_hash < b.name_hash;
  return a.name < b.name;
}

bool is_excluded(const StageRun& run, const RepoPath& path) {
  if (!run.excluded_paths) return false;
  for (const RepoPath& excluded : *run.excluded_paths) {
    if (path.text() == excluded.text()) return true;
    // The slash test keeps the match on whole path components: excluding "a/b" covers "a/b/c" but
    // not "a/bc".
    if (path.text().size() > excluded.text().size() && path.text().starts_with(excluded.text()) &&
        path.text()[excluded.text().size()] == '/') {
      return true;
    }
  }
  return false;
}

// The metadata of `dir` (through a link) when it can be listed; the listing stream itself ends
// quietly on a directory it cannot open, which must not read as an empty directory (every child
// would be staged as deleted).
asio::awaitable<StageResult<struct stat>> check_listable(std::filesystem::path dir) {
  auto probe = [dir]() -> std::optional<struct stat> {
    std::error_code error;
    std::filesystem::directory_iterator it(dir, error);
    struct stat metadata;
    // The metadata is read only if the directory could be opened, and stat follows a symbolic link
    // to the directory behind it.
    if (error || ::stat(dir.c_str(), &metadata) != 0) return std::nullopt;
    return metadata;
  };
  auto probed = co_await run_blocking_in_context(base::try_current_task_context(), std::move(probe));
  // Both layers must hold a value: the outer one says that the blocking step ran, the inner one
  // that the directory could be opened and read. Either failure gives the same error.
  if (probed && *probed) co_return **probed;
  auto failure = stage_internal_error_from_text(fmt::format("Failed to list directory files in {}", dir.string()));
  co_return std::unexpected(std::move(failure));
}

// State of one walk over one directory, used for a single call of run(), which moves members out
// as it goes. Tasks for subdirectories receive their own arguments and report only through the
// join set.
class DirectoryWalk {
 public:
  DirectoryWalk(StageTarget target, NodeId node, std::filesystem::path dir_path, RepoPath repo_path,
                StageOptions options, StageRunRef run, WalkAncestry above)
      : target_(std::move(target)), node_(node), dir_path_(std::move(dir_path)), repo_path_(std::move(repo_path)),
        options_(options), run_(std::move(run)), ancestry_(std::move(above)) {}

  // Failures up to the settling of case variants return at once, as nothing has been staged and no
  // task started by then. After that, errors are collected by keep_first and the remaining steps
  // still run.
  asio::awaitable<StageResult<void>> run() {
    auto children = co_await load_children();
    VESK_CO_TRY_VOID(std::move(children));
    auto listed = co_await list_entries();
    VESK_CO_TRY(entries, std::move(listed));
    // With CaseChange::Error the entries are neither sorted nor merged and keep the order of the
    // listing.
    if (options_.case_change != CaseChange::Error && entries.size() >= 2) {
      std::sort(entries.begin(), entries.end(), entry_order);
      auto settled = co_await settle_case_variants(std::move(entries));
      VESK_CO_TRY(unique, std::move(settled));
      entries = std::move(unique);
    }
    // Comes after the merging of case variants, so a merged run is counted as one entry.
    co_await reserve_slots(entries);
    for (FileStatus& entry : entries) {
      auto staged = co_await stage_entry(std::move(entry));
      keep_first(std::move(staged));
    }
    // Must follow the last stage_node call, as each of them is handed a pointer to these slots and
    // may draw from them. It need not wait for the tasks, which reserve slots for their own
    // directories.
    auto released = co_await release_node_slots(target_.state, *target_.repository, std::move(slots_));
    keep_first(forward<StageError>(std::move(released), "Failed to free unused node slots"));
    auto deleted = co_await stage_vanished_children();
    keep_first(std::move(deleted));
    // Joined even when an error is already known, so that no subdirectory walk is still running
    // when this one returns.
    co_await join_tasks();
    // Vanished additions are taken out only if every step and every subdirectory walk succeeded;
    // after an error their nodes stay.
    if (first_error_) co_return std::unexpected(std::move(*first_error_));
    co_return co_await take_out_vanished_additions();
  }

 private:
  // Later errors are dropped. Errors of this directory's own steps therefore win over those of its
  // subdirectories, which are collected last.
  void keep_first(StageResult<void> result) {
    if (!result && !first_error_) first_error_ = std::move(result.error());
  }

  asio::awaitable<StageResult<void>> load_children() {
    auto loaded = co_await load_node_state(target_.state, *target_.repository, node_);
    VESK_CO_TRY(children, forward<StageError>(std::move(loaded), "Failed to list directory node children"));
    for (NodeId id : children.ids) {
      auto read = co_await read_node_in_state(target_.state, *target_.repository, id);
      VESK_CO_TRY(record, forward<StageError>(std::move(read), "Failed deserializing state node block"));
      children_.push_back(ChildEntry{id, record.name_hash});
    }
    co_return StageResult<void>{};
  }

  asio::awaitable<StageResult<std::vector<FileStatus>>> list_entries() {
    auto listable = co_await check_listable(dir_path_);
    VESK_CO_TRY(metadata, std::move(listable));
    // Entered before any entry is looked at, so that a subdirectory entry leading back to this
    // very directory is recognised as a loop.
    ancestry_ = ancestry_.entered(metadata);
    FileStatusStream stream = spawn_fs_blocking(dir_path_);
    std::vector<FileStatus> entries;
    for (;;) {
      std::optional<FileStatus> entry = co_await stream.receive();
      if (!entry) break;
      // Anything else, such as a socket or a pipe, is dropped here. A child node of that name then
      // counts as having no entry on disk.
      if (is_directory_status(*entry) || is_regular_status(*entry)) entries.push_back(std::move(*entry));
    }
    co_return entries;
  }

  // The name a run of directories differing only in case is merged into.
  asio::awaitable<std::string> surviving_name(const std::vector<FileStatus>& run) {
    if (options_.case_change == CaseChange::Keep) {
      auto found = co_await find_child_node(target_.state, *target_.repository, run.front().name_hash, node_);
      if (found) {
        auto named = co_await node_name_clone(target_.state, *target_.repository, *found);
        if (named) co_return std::move(*named);
      }
    }
    // Used for the other case modes, and for Keep when the state has no node of that name or its
    // name cannot be read. The run is sorted, so "Docs" and "docs" merge into "docs"; under Keep,
    // an existing node named "Docs" would make it "Docs".
    co_return run.back().name;
  }

  // Expects at least two entries of equal hash. Only directories can be merged, since their
  // contents can be brought together; a single regular file in the run makes the whole walk fail
  // before anything is renamed.
  asio::awaitable<StageResult<FileStatus>> merge_case_run(std::vector<FileStatus> run) {
    const bool all_directories = std::all_of(run.begin(), run.end(), is_directory_status);
    if (!all_directories) {
      std::string names;
      for (const FileStatus& entry : run) names += (names.empty() ? "" : ", ") + entry.name;
      VESK_LOG_ERROR(kStageDirectoryWalkTarget, "Multiple files with case-only differences found: {} - remove duplicates before staging",
                     names);
      co_return std::unexpected(stage_internal_error_from_text(kCaseMismatch));
    }
    const std::string survivor = co_await surviving_name(run);
    const std::filesystem::path target = dir_path_ / survivor;
    std::optional<FileStatus> kept;
    for (FileStatus& entry : run) {
      // The entry that already bears the surviving name stays where it is, and the others are
      // renamed onto it.
      if (entry.name == survivor) {
        kept = std::move(entry);
        continue;
      }
      VESK_LOG_DEBUG(kStageDirectoryWalkTarget, "Case variant collision: unifying {} into {}", (dir_path_ / entry.name).string(),
                     target.string());
      auto renaming = rename_path_robust_step(dir_path_ / entry.name, target);
      auto renamed = co_await std::move(renaming);
      (void)renamed;  // a failed merge leaves the entries to be staged under the surviving name
    }
    // Under Keep the node's name may match none of the entries: a node "DOCS" with "Docs" and
    // "docs" on disk. All of them are then renamed, and the first entry's status goes on under the
    // new name.
    if (!kept) {
      kept = std::move(run.front());
      kept->name = survivor;
    }
    co_return std::move(*kept);
  }

  asio::awaitable<StageResult<std::vector<FileStatus>>> settle_case_variants(std::vector<FileStatus> sorted) {
    std::vector<FileStatus> out;
    for (size_t start = 0; start < sorted.size();) {
      // The run is the half-open range from start to end. For hashes 4, 4, 9 the first round
      // covers 0 to 2 and is merged, the second covers 2 to 3 and is passed through unchanged.
      size_t end = start + 1;
      while (end < sorted.size() && sorted[end].name_hash == sorted[start].name_hash) ++end;
      if (end - start == 1) {
        out.push_back(std::move(sorted[start]));
      } else {
        std::vector<FileStatus> run(std::make_move_iterator(sorted.begin() + start),
                                    std::make_move_iterator(sorted.begin() + end));
        auto merged = co_await merge_case_run(std::move(run));
        VESK_CO_TRY(entry, std::move(merged));
        out.push_back(std::move(entry));
      }
      start = end;
    }
    co_return out;
  }

  // Slots for the entries no child matches, so that the directory's new nodes lie together. An
  // entry that is excluded or turns out to need no node leaves its slot to the release after the
  // loop. Without a reservation every new node takes its own slot, and reports what failed here.
  asio::awaitable<void> reserve_slots(const std::vector<FileStatus>& entries) {
    std::vector<uint64_t> known;
    known.reserve(children_.size());
    for (const ChildEntry& child : children_) known.push_back(child.name_hash);
    // binary_search below needs sorted input, and the children come in the order of the node's
    // chain.
    std::sort(known.begin(), known.end());
    // Counts the entries that will probably need a node: with children of hashes 5 and 9 and
    // entries of 5 and 7, one slot is reserved.
    size_t fresh = 0;
    for (const FileStatus& entry : entries) {
      if (is_reserved_stage_name(entry.name) || std::binary_search(known.begin(), known.end(), entry.name_hash)) {
        continue;
      }
      ++fresh;
    }
    auto reserved = co_await reserve_node_slots(target_.state, *target_.repository, fresh);
    if (reserved) slots_ = std::move(*reserved);
  }

  // Every child of the entry's name is settled by its staging: a node staged as deleted beside
  // another of that name is either left so or restored in place of the other, which is then gone.
  void forget_child(uint64_t name_hash) {
    std::erase_if(children_, [name_hash](const ChildEntry& child) { return child.name_hash == name_hash; });
  }

  asio::awaitable<StageResult<void>> stage_entry(FileStatus entry) {
    const RepoPath path = child_path(repo_path_, entry.name);
    if (is_excluded(*run_, path)) co_return StageResult<void>{};
    const bool directory = is_directory_status(entry);
    // Only directories are tested, as only they are descended into. Returning here means that
    // neither a node is staged nor a task started for the entry.
    if (directory && ancestry_.loops_back(entry.metadata, path.text())) co_return StageResult<void>{};
    const uint64_t hash = entry.name_hash;
    auto staging =
        stage_node(entry.metadata, entry.name, target_, repo_path_, dir_path_, options_, node_, run_, &slots_);
    auto staged = co_await std::move(staging);
    if (!directory) forget_child(hash);
    VESK_CO_TRY(ref, std::move(staged));
    if (!directory) co_return StageResult<void>{};
    forget_child(hash);
    // Started only once the directory's node is staged, because the task looks up its name and
    // flags by that id. The ancestry passed along already includes the current directory.
    auto task = stage_directory_task(target_, static_cast<NodeId>(ref.node), dir_path_, repo_path_, options_, run_,
                                     ancestry_);
    tasks_.spawn(std::move(task));
    co_return StageResult<void>{};
  }

  // A vanished child that is an addition as a whole is taken out after the walks below have ended;
  // any other is staged as deleted.
  asio::awaitable<StageResult<void>> stage_vanished_children() {
    // By now the list holds only children that no staged entry has claimed. Unlike the loop over
    // the entries, this one stops at its first error.
    for (const ChildEntry& child : children_) {
      auto named = co_await node_name_clone(target_.state, *target_.repository, child.id);
      VESK_CO_TRY(name, forward<StageError>(std::move(named), "Failed to resolve node name"));
      // The filter is asked first, so a child outside the scope of this run is left as it is even
      // though nothing was staged for it.
      if (stage_path_filtered(*run_, *target_.context, child_path(repo_path_, name))) continue;
      auto read = co_await read_node_in_state(target_.state, *target_.repository, child.id);
      VESK_CO_TRY(record, forward<StageError>(std::move(read), "Failed deserializing state node block"));
      auto checked = co_await is_addition_to_take_out(target_, child.id, record);
      VESK_CO_TRY(added, std::move(checked));
      if (added) {
        vanished_additions_.push_back(child.id);
        continue;
      }
      // Runs on this task while subdirectory walks may still be going on.
      auto deleted = co_await stage_delete_walk(*target_.repository, target_.state, run_->counters,
                                                run_->link_map.get(), child.id, options_.node_flags);
      VESK_CO_TRY_VOID(std::move(deleted));
    }
    co_return StageResult<void>{};
  }

  // Staging the removal of a path no revision holds leaves nothing to record: its node goes.
  asio::awaitable<StageResult<void>> take_out_vanished_additions() {
    co_return co_await take_out_additions(target_, *run_, std::move(vanished_additions_));
  }

  asio::awaitable<void> join_tasks() {
    for (;;) {
      auto outcome = co_await tasks_.join_next();
      // An empty outcome means that no task is left. Otherwise there are two layers: the outer one
      // fails when the task itself broke off, the inner one carries the result of its walk.
      if (!outcome) co_return;
      if (!*outcome) {
        keep_first(std::unexpected(
            internal_error_from_join_failure<StageError>(join_failure_of(outcome->error()), "Recursion task failed")));
        continue;
      }
      keep_first(std::move(**outcome));
    }
  }

  StageTarget target_;
  NodeId node_;
  std::filesystem::path dir_path_;
  RepoPath repo_path_;
  StageOptions options_;
  StageRunRef run_;
  WalkAncestry ancestry_;  // the walk's own directory included once it has been listed
  std::vector<ChildEntry> children_;
  std::vector<NodeId> vanished_additions_;
  NodeSlots slots_;
  // Holds one task per staged subdirectory; run() drains it before returning on every path that
  // can have started one.
  base::JoinSet<StageResult<void>> tasks_;
  std::optional<error_set::Traced<StageError>> first_error_;
};

}  // namespace

asio::awaitable<StageResult<void>> stage_directory_walk(StageTarget target, NodeId node,
                                                        std::filesystem::path dir_path, RepoPath repo_path,
                                                        StageOptions options, StageRunRef run, WalkAncestry above) {
  DirectoryWalk walk(std::move(target), node, std::move(dir_path), std::move(repo_path), options, std::move(run),
                     std::move(above));
  co_return co_await walk.run();
}

asio::awaitable<StageResult<void>> stage_directory_task(StageTarget target, NodeId node,
                                                        std::filesystem::path parent_dir, RepoPath parent_path,
                                                        StageOptions options, StageRunRef run, WalkAncestry above) {
  if (node == kRootNode || node == kNoNode) co_return StageResult<void>{};
  auto read = co_await read_node_in_state(target.state, *target.repository, node);
  VESK_CO_TRY(record, forward<StageError>(std::move(read), "Failed to resolve node path in state"));
  auto named = co_await node_name_clone(target.state, *target.repository, node);
  VESK_CO_TRY(name, forward<StageError>(std::move(named), "Failed to resolve node name"));
  // Both paths are built from the name stored in the node and before a link is entered. For a link
  // "lib" below "a", the walk in the linked repository therefore goes on under "a/lib".
  std::filesystem::path dir_path = parent_dir / name;
  RepoPath repo_path = child_path(parent_path, name);
  if (record.flags & node_flags::Link) {
    // The walk goes on at the root of the linked repository, in the state the run stages it into.
    auto entering = enter_stage_link(target, *run, node, record, repo_path);
    VESK_CO_TRY(entered, co_await std::move(entering));
    // Target and node are replaced together, since a node id has meaning only within its own
    // state.
    target = std::move(entered.target);
    node = entered.root;
  }
  run->counters.begin_walk();
  auto walking = stage_directory_walk(std::move(target), node, std::move(dir_path), std::move(repo_path), options, run,
                                      std::move(above));
  auto walked = co_await std::move(walking);
  // Errors come back as values, so a failed walk is also counted as ended before its result is
  // passed on.
  run->counters.end_walk();
  co_return walked;
}

}  // namespace vesk::revision

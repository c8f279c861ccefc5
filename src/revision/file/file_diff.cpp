/*
 * Lists what changed between a source state and either a target state or the working tree, then
 * passes the changed files one at a time to the pair or move diff. A null target selects the
 * working tree, and this choice also governs how the newer side is tested for being a file. The
 * revision route collects a stream and pairs moves in the list; the working-tree route scans paths
 * as separate tasks, joins them and then applies the moves found between the current and staged
 * states. Either way the list is sorted by path before reporting, which stops at the first
 * failure.
 */
#include "revision/file/file_diff.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include "base/call_event.h"
#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "base/runtime/join_set.h"
#include "error_set/boundary/origin_positions.h"
#include "error_set/convert.h"
#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/diff/filesystem_diff.h"
#include "revision/diff/revision_diff.h"
#include "revision/diff/state_diff_paths.h"
#include "revision/file/file_pair_diff.h"
#include "revision/node/node_flags.h"
#include "revision/scan/state_scan_walks.h"
#include "revision/state/current_states.h"
#include "revision/state/node_lookup.h"
#include "revision/util/collect_stream.h"
#include "revision/util/join_failure.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::FileInfoError;
using Changes = std::vector<NodeChange>;
using ChangesResult = Result<Changes, FileInfoError>;

constexpr std::string_view kDiffTarget = "vesk_revision::diff";

error_set::Traced<FileInfoError> no_working_tree() {
  return error_set::new_traced<FileInfoError>(
      error_set::InvalidArguments{"repository context has no working-tree path"});
}

// Two-revision mode: the state diff streamed into a list, moves paired, sorted by path.
asio::awaitable<ChangesResult> revision_changes(std::vector<RepoPath> paths, RepositoryRef repository,
                                                StateRef source, StateRef target) {
  // No paths means no restriction, which is passed on as an absent list rather than an empty one.
  std::optional<std::vector<RepoPath>> wanted;
  if (!paths.empty()) wanted = std::move(paths);
  RevisionDiffInputs inputs{std::move(repository), std::move(source), std::move(target)};
  // The callback moves out of `wanted` and `inputs`, so it can be run once only; both live in this
  // coroutine's frame and outlast the awaited collection.
  auto collecting = collect_stream<NodeChange, FileInfoError>(
      [&inputs, &wanted](StreamSender<NodeChange, FileInfoError> sender) {
        return diff_revisions<FileInfoError>(make_state_scan_walks(), std::move(wanted), std::move(inputs),
                                             std::move(sender));
      });
  auto collected = co_await std::move(collecting);
  VESK_CO_TRY(changes, forward(std::move(collected), "Failed to calculate diff"));
  match_moved_changes(changes.items);
  sort_changes_by_path(changes.items);
  co_return std::move(changes.items);
}

bool is_present_node(const StateResult<NodeLink>& found) {
  // A failed lookup counts as absent, just like node 0 and `kNoNode`; the caller then asks the
  // disk before giving up on the path.
  return found && found->node != 0 && found->node != kNoNode;
}

void report_invalid_path(const RepoPath& path) {
  // The event data holds a bare pointer to these characters, so the shared string is sent along
  // with it as their owner.
  auto text = std::make_shared<const std::string>(path.text());
  VeskPathEventData data{};
  data.path = VeskCString{text->c_str(), text->size()};
  base::send_call_event_data(VESK_EVENT_PATH_CHANGED, data, std::move(text));
  VESK_LOG_DEBUG(kDiffTarget, "Ignoring invalid path: {}", path.text());
}

asio::awaitable<ChangesResult> scan_path(RepositoryRef repository, StateRef source, RepoPath path) {
  std::optional<RepoPath> below;
  // The root path is turned into no restriction, so the scan covers the whole tree.
  if (!path.is_root()) below = std::move(path);
  auto scanned = co_await diff_against_filesystem<FileInfoError>(make_state_scan_walks(), std::move(repository),
                                                                 std::move(source), std::move(below), ScanOptions{});
  co_return scanned;
}

// Waits for every scan task; a task's error wins over a task that failed to finish.
asio::awaitable<ChangesResult> join_scans(base::JoinSet<ChangesResult>& tasks) {
  Changes combined;
  std::optional<error_set::Traced<FileInfoError>> task_error;
  std::optional<error_set::Traced<FileInfoError>> join_error;
  // The loop drains the set even after a failure, so no result is left unread; among several task
  // errors the last one joined is kept.
  while (true) {
    auto next = co_await tasks.join_next();
    if (!next) break;
    if (!*next) {
      join_error = error_set::trace_error_with_message<FileInfoError>(join_failure_of(next->error()),
                                                                      "filesystem diff task failed",
                                                                      error_set::kDiffErrorPosition);
    } else if (!**next) {
      task_error = std::move(**next).error();
    } else {
      std::move((**next)->begin(), (**next)->end(), std::back_inserter(combined));
    }
  }
  if (task_error) co_return std::unexpected(error_set::add_context(std::move(*task_error), "Failed to calculate diff"));
  if (join_error) co_return std::unexpected(error_set::add_context(std::move(*join_error), "Failed to calculate diff"));
  // Tasks finish in no fixed order, so the joined list has to be sorted again.
  sort_changes_by_path(combined);
  co_return combined;
}

// Turns the Add and Delete of each staged move into one Move.
void apply_staged_moves(const Changes& staged, Changes& changes) {
  for (const NodeChange& move : staged) {
    if (move.action != NodeChangeAction::Move || !move.from_path) continue;
    auto deleted = std::find_if(changes.begin(), changes.end(), [&](const NodeChange& change) {
      return change.action == NodeChangeAction::Delete && change.path.text() == move.from_path->text();
    });
    auto added = std::find_if(changes.begin(), changes.end(), [&](const NodeChange& change) {
      return change.action == NodeChangeAction::Add && change.path.text() == move.path.text();
    });
    // Both halves are needed. If the scan was limited to the new path, the Delete is not in the
    // list and the Add stays an Add.
    if (deleted == changes.end() || added == changes.end()) continue;
    // With a staged move of a.txt to b.txt, the Add of b.txt becomes a Move from a.txt and takes
    // over the old node from the Delete. The Add is edited before the erase, because erasing from
    // the vector can invalidate `added`.
    added->action = NodeChangeAction::Move;
    added->from = deleted->from;
    added->from_path = move.from_path;
    changes.erase(deleted);
  }
  sort_changes_by_path(changes);
}

asio::awaitable<FileInfoResult> detect_staged_moves(const RepositoryRef& repository, const CurrentAndStagedStates& states,
                                                    Changes& changes) {
  if (!states.staged) co_return FileInfoResult{};
  const StateRef staged = *states.staged;
  // The same object or the same address means that nothing is staged, which saves a diff without
  // results.
  if (staged == states.current || revision_state_address(*staged) == revision_state_address(*states.current)) {
    co_return FileInfoResult{};
  }
  auto diffed = co_await collect_state_diff(repository, states.current, repository, staged, std::nullopt,
                                            kStreamingDiffFilters);
  VESK_CO_TRY(staged_changes, forward<FileInfoError>(std::move(diffed), "Failed to detect staged moves"));
  apply_staged_moves(staged_changes, changes);
  co_return FileInfoResult{};
}

// Whether anything is at `full` on disk; asked on the blocking pool. A failed query counts as nothing.
asio::awaitable<bool> entry_exists(std::filesystem::path full) {
  // The query holds its own copy of the path, because it runs on another thread.
  auto query = [full] {
    std::error_code ignored;
    return std::filesystem::exists(full, ignored);
  };
  co_return co_await base::run_blocking(std::move(query));
}

// Working-tree mode: one scan per path that exists in the source state or on disk.
asio::awaitable<ChangesResult> working_tree_changes(std::vector<RepoPath> paths, RepositoryRef repository,
                                                    StateRef source) {
  RepositoryAnchors anchors(repository);
  StateRepositoryRef states = repository_states(repository);
  auto loaded = co_await load_current_and_staged_states(anchors, *states);
  VESK_CO_TRY(current_and_staged, forward<FileInfoError>(std::move(loaded), "Failed deserializing revision state"));
  // One empty path stands for the whole tree, so the loop below needs no special case.
  if (paths.empty()) paths.push_back(empty_repo_path());
  base::JoinSet<ChangesResult> tasks;
  for (RepoPath& path : paths) {
    auto found = co_await find_node_link(source, *states, path.text());
    // A path known to the source state is scanned without asking the disk, so a file deleted from
    // the working tree is still found. The disk is asked only about paths the state lacks, such as
    // new files.
    if (!is_present_node(found)) {
      auto root = working_tree_path(*repository);
      if (!root) co_return std::unexpected(error_set::add_context(no_working_tree(), "Failed to calculate diff"));
      const bool on_disk = co_await entry_exists(*root / std::string(path.text()));
      if (!on_disk) {
        // A path found in neither place is reported and skipped; the other paths are still
        // compared.
        report_invalid_path(path);
        continue;
      }
    }
    tasks.spawn(scan_path(repository, source, std::move(path)));
  }
  auto joined = co_await join_scans(tasks);
  VESK_CO_TRY(changes, std::move(joined));
  // Staged moves are applied after joining, because the Delete and the Add of one move may come
  // from different scans.
  auto moved = co_await detect_staged_moves(repository, current_and_staged, changes);
  VESK_CO_TRY_VOID(std::move(moved));
  co_return changes;
}

asio::awaitable<bool> is_working_file(const RepositoryRef& repository, const RepoPath& path) {
  auto root = working_tree_path(*repository);
  if (!root) co_return false;
  std::filesystem::path full = *root / std::string(path.text());
  auto test = [full] {
    struct stat metadata {};
    // `stat` follows symbolic links, so a link to a regular file counts as a file; a directory or
    // a failed query does not.
    return ::stat(full.c_str(), &metadata) == 0 && S_ISREG(metadata.st_mode);
  };
  const bool regular = co_await base::run_blocking(std::move(test));
  co_return regular;
}

asio::awaitable<FileInfoResult> report_change(const NodeChange& change, const DiffTextOptions& options,
                                              const RepositoryRef& repository, const StateRef& source,
                                              const StateRef& target) {
  // A move skips the file tests below and needs both paths; without an old path it is treated like
  // any other change.
  if (change.action == NodeChangeAction::Move && change.from_path) {
    auto moved = co_await diff_moved_file(*change.from_path, change.path, source, target, repository, options);
    co_return moved;
  }
  if (change.path.is_root()) co_return FileInfoResult{};
  const bool older_is_file = (change.from.flags & node_flags::File) != 0;
  bool newer_is_file = (change.to.flags & node_flags::File) != 0;
  // Without a target state the disk decides whether the newer side is a file, and the node's flag
  // is overridden.
  if (!target) newer_is_file = co_await is_working_file(repository, change.path);
  // Changes with no file on either side, such as an added directory, produce no output.
  if (!older_is_file && !newer_is_file) co_return FileInfoResult{};
  // The kind follows from which sides are files, not from the recorded action: a file replaced by
  // a directory is reported as Deleted, the reverse as Added.
  const DiffFileKind kind = older_is_file && newer_is_file ? DiffFileKind::Modified
                            : older_is_file                ? DiffFileKind::Deleted
                                                           : DiffFileKind::Added;
  auto reported = co_await diff_file_pair(kind, change.path, source, target, repository, options);
  co_return reported;
}

}  // namespace

asio::awaitable<FileInfoResult> diff_paths(std::vector<RepoPath> paths, DiffTextOptions options,
                                           RepositoryRef repository, StateRef source, StateRef target) {
  ChangesResult listed;
  if (target) {
    listed = co_await revision_changes(std::move(paths), repository, source, target);
  } else {
    listed = co_await working_tree_changes(std::move(paths), repository, source);
  }
  VESK_CO_TRY(changes, std::move(listed));
  // Changes are awaited one by one, so reports come in path order; those made before a failure are
  // not taken back.
  for (const NodeChange& change : changes) {
    auto reported = co_await report_change(change, options, repository, source, target);
    VESK_CO_TRY_VOID(std::move(reported));
  }
  co_return FileInfoResult{};
}

}  // namespace vesk::revision

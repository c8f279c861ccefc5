/*
 * Resets given paths in three stages: staged links under the paths are unstaged, then both states
 * are loaded and the paths walked, then the staged state is written if its header is dirty. The
 * walk runs inside run_reset_pipeline and hands file jobs to the consumer through the sender in
 * its scope. The states are loaded once to select the links and again after the unstaging, so the
 * walk works on what the unstaging left. Storing comes last and also follows a failed walk.
 */
#include "revision/reset/file_reset.h"

#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/call_event.h"
#include "base/log/log.h"
#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/errors/internal_errors.h"
#include "revision/path/resolve.h"
#include "revision/reset/reset_file_tasks.h"
#include "revision/reset/reset_path.h"
#include "revision/stage/stage_records.h"
#include "revision/stage/unstage_paths.h"
#include "revision/state/current_states.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_marks.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::FileResetError;

constexpr std::string_view kTarget = "vesk_revision::file::reset";
constexpr uint32_t kBeginEvent = 98;
constexpr uint32_t kEndEvent = 100;
constexpr std::string_view kDeserializeRevisionState = "Failed to deserialize revision state";
constexpr std::string_view kNodeBlock = "Failed deserializing state node block";

// Without a stored staged state both fields hold the current one, so callers need not test for a
// missing staged state.
struct LoadedStates {
  StateRef current;
  StateRef staged;
};

asio::awaitable<FileResetResult<LoadedStates>> load_states(const RepositoryRef& repository) {
  RepositoryAnchors anchors(repository);
  StateRepositoryRef states = repository_states(repository);
  auto loading = load_current_and_staged_states(anchors, *states);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(both, forward<FileResetError>(std::move(loaded), kDeserializeRevisionState));
  StateRef staged = both.staged ? *both.staged : both.current;
  co_return LoadedStates{both.current, std::move(staged)};
}

// Merges the link lists of both states, staged first, but looks each node up in the staged state,
// because the Staged flag and the path that count are the ones there. One node that cannot be read
// or named fails the whole listing.
asio::awaitable<Result<std::vector<std::string>, error_set::StateError>> list_staged_link_node_paths(
    const RepositoryRef& repository, const LoadedStates& loaded) {
  StateRepositoryRef states = repository_states(repository);
  auto staged_list = co_await load_link_list(loaded.staged, *states);
  VESK_CO_TRY(staged_links, forward(std::move(staged_list), "Failed to list staged links"));
  auto current_list = co_await load_link_list(loaded.current, *states);
  VESK_CO_TRY(current_links, forward(std::move(current_list), "Failed to list current links"));
  std::vector<LinkEntry> entries = std::move(staged_links);
  entries.insert(entries.end(), current_links.begin(), current_links.end());
  std::set<NodeId> seen;
  std::vector<std::string> paths;
  for (const LinkEntry& entry : entries) {
    // A link listed in both states is handled once; without a staged state the two lists are the
    // same and the second one is dropped here.
    if (!seen.insert(entry.local_node).second) continue;
    auto read = co_await read_node_in_state(loaded.staged, *states, entry.local_node);
    VESK_CO_TRY(record, std::move(read));
    if ((record.flags & node_flags::Staged) == 0) continue;
    auto named = co_await node_path_in_state(loaded.staged, *states, entry.local_node);
    VESK_CO_TRY(path, std::move(named));
    // Checked only once a staged link has turned up, so a repository without a working tree and
    // without staged links gets an empty list, not an error.
    if (!repository->working_tree_root()) {
      co_return std::unexpected(
          error_set::internal_from_text<error_set::StateError>("repository context has no working-tree path"));
    }
    paths.push_back((*repository->working_tree_root() / path).native());
  }
  co_return paths;
}

// The character after the prefix must be a separator: `a/b` selects `a/b` and `a/b/c` but not
// `a/bc`. The index is in range, because a link that starts with `given` and differs in size is
// longer.
bool selects(std::string_view given, std::string_view link) {
  if (!link.starts_with(given)) return false;
  return link.size() == given.size() || link[given.size()] == '/';
}

// The scope is taken by value and owns a file sender, so that sender lives until the walk ends. A
// path that cannot be converted is reported and skipped, while the first failed reset ends the
// walk and leaves the later paths untouched.
asio::awaitable<FileResetResult<void>> reset_each_path(ResetScope scope, std::vector<std::string> paths) {
  VESK_CO_TRY(root, reset_working_root(*scope.repository));
  for (const std::string& given : paths) {
    auto converted = repo_path_from_fs_path(root.native(), given);
    if (!converted) {
      send_invalid_path_event(given);
      continue;
    }
    VESK_LOG_DEBUG(kTarget, "User path [{}] transformed to relative path [{}] in repository {}", given,
                   converted->text(), root.native());
    auto reset = co_await reset_paths_to_state(scope, *converted);
    if (!reset) {
      co_return std::unexpected(
          co_await describe_reset_failure(std::move(reset).error(), scope.repository, *converted, given));
    }
  }
  co_return FileResetResult<void>{};
}

void report_end(const ResetProgress& progress) {
  const uint64_t directories = progress.reset_directories.load(std::memory_order_relaxed);
  const uint64_t files = progress.reset_files.load(std::memory_order_relaxed);
  const uint64_t deleted_directories = progress.deleted_directories.load(std::memory_order_relaxed);
  const uint64_t deleted_files = progress.deleted_files.load(std::memory_order_relaxed);
  VESK_LOG_DEBUG(kTarget, "Reset complete: {} reset ({} directories, {} files), {} deleted ({} directories, {} files)",
                 directories + files, directories, files, deleted_directories + deleted_files, deleted_directories,
                 deleted_files);
  send_reset_counters(kEndEvent, progress);
}

asio::awaitable<FileResetResult<void>> store_staged(const RepositoryRef& repository, const StateRef& staged) {
  if (!state_header_is_dirty(*staged)) co_return FileResetResult<void>{};
  if (!repository->write_token()) {
    co_return std::unexpected(error_set::internal_from_text<FileResetError>("reset requires write access"));
  }
  StateRepositoryRef states = repository_states(repository);
  auto staged_child = co_await find_staged_child(staged, *states, kRootNode);
  VESK_CO_TRY(has_staged, forward<FileResetError>(std::move(staged_child), kNodeBlock));
  auto dirty_child = co_await find_dirty_child(staged, *states, kRootNode);
  VESK_CO_TRY(has_dirty, forward<FileResetError>(std::move(dirty_child), kNodeBlock));
  // Stays zero when the search finds neither a staged nor a dirty child of the root; no state is
  // stored then and the anchor gets the zero address.
  base::Address address{};
  if (has_staged || has_dirty) {
    auto stored = co_await store_revision_state(staged, states);
    VESK_CO_TRY(written, forward<FileResetError>(std::move(stored), kNodeBlock));
    address = written;
  }
  auto anchored = co_await store_staged_anchor(repository, address);
  co_return forward<FileResetError>(std::move(anchored), kNodeBlock);
}

}  // namespace

asio::awaitable<FileResetResult<std::vector<std::string>>> select_staged_link_nodes(
    RepositoryRef repository, const std::vector<std::string>& paths) {
  VESK_CO_TRY(loaded, co_await load_states(repository));
  auto listed = co_await list_staged_link_node_paths(repository, loaded);
  if (!listed) {
    co_return std::unexpected(internal_error_from_string<FileResetError>(
        "Failed to list staged link nodes: " + error_set::traced_to_string(listed.error())));
  }
  std::vector<std::string> links = std::move(*listed);
  if (links.empty()) co_return links;
  VESK_CO_TRY(root, reset_working_root(*repository));
  std::vector<std::string> given;
  for (const std::string& path : paths) {
    auto converted = repo_path_from_fs_path(root.native(), path);
    // Skipped without an event, since in a reset reset_each_path reports the same path later.
    if (!converted) continue;
    if (converted->is_root()) co_return links;
    given.emplace_back(converted->text());
  }
  std::vector<std::string> selected;
  for (const std::string& link : links) {
    auto relative = repo_path_from_fs_path(root.native(), link);
    if (!relative) continue;
    for (const std::string& one : given) {
      if (selects(one, relative->text())) {
        selected.push_back(link);
        // One match is enough; going on would list a link twice when both `a` and `a/b` are given.
        break;
      }
    }
  }
  co_return selected;
}

asio::awaitable<FileResetResult<void>> reset_paths(RepositoryRef repository, FileResetRequest request) {
  VESK_CO_TRY(links, co_await select_staged_link_nodes(repository, request.paths));
  if (!links.empty()) {
    // Staged links go back to their committed pins first; the reset below then sees them clean.
    auto unstaging = co_await unstage_paths(repository, links, UnstageOptions{}, false);
    VESK_CO_TRY_VOID(forward<FileResetError>(std::move(unstaging), "Failed to reset staged link nodes"));
  }
  // Loaded here, not reused from the selection, because the unstaging may have replaced the staged
  // state.
  VESK_CO_TRY(loaded, co_await load_states(repository));
  StateRef target = loaded.current;
  if (!request.revision.empty()) {
    auto resolving = resolve_revision(request.lookup, repository, request.revision);
    auto resolved = co_await std::move(resolving);
    if (!resolved) {
      // The cause of the failed lookup is dropped; the caller gets back the text it asked for.
      co_return std::unexpected(error_set::make_traced(FileResetError(error_set::RevisionNotFound{request.revision})));
    }
    StateRepositoryRef states = repository_states(repository);
    auto opened = co_await deserialize_state(*resolved, *states);
    VESK_CO_TRY(state, forward<FileResetError>(std::move(opened), kDeserializeRevisionState));
    target = std::move(state);
  }
  // Sent once the target is known, so a failed lookup ends without a begin or an end event from
  // here.
  VeskFileResetBeginEventData begin{};
  begin.path_count = request.paths.size();
  base::send_call_event_data(kBeginEvent, begin);
  ResetProgressRef progress = std::make_shared<ResetProgress>();
  // The links count as reset directories: with two of them unstaged, the counter starts at 2
  // before the walk adds its own.
  progress->reset_directories.fetch_add(links.size(), std::memory_order_relaxed);
  std::vector<std::string> paths = request.paths;
  // Captures by value and only builds the scope; the coroutine it returns owns its parameters and
  // no longer depends on the closure.
  ResetWalk walk = [repository, target, staged = loaded.staged, progress, purge = request.purge,
                    no_descend = request.no_descend, paths](FileResetSender files) {
    ResetScope scope{repository, target, staged, progress, std::move(files), purge, no_descend};
    return reset_each_path(std::move(scope), paths);
  };
  // Kept instead of returned at once: paths reset before a failure may have changed the staged
  // state, which still has to be stored.
  FileResetResult<void> result =
      co_await run_reset_pipeline(progress, std::move(walk), ResetFailureOrder::ConsumerFirst);
  report_end(*progress);
  auto stored = co_await store_staged(repository, loaded.staged);
  // A failure to store takes the place of the pipeline's own error.
  if (!stored) co_return stored;
  co_return result;
}

}  // namespace vesk::revision

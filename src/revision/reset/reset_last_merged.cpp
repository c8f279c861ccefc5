/*
 * Picks a target revision for each given path and resets the path to it. reset_to_last_merged
 * checks the request, loads the states and finds the branch point in the current branch's stack;
 * the walk then asks target_for_path for one path at a time. That search goes back to a state that
 * holds the path, follows the file log from there to a merge from the source branch, and settles
 * for the branch point when either step finds nothing. Lookup failures within the search count as
 * not found; only a failure to open the branch point is returned as an error.
 */
#include "revision/reset/reset_last_merged.h"

#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/call_event.h"
#include "base/log/log.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_resolution.h"
#include "revision/content/state_content_access.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/path/resolve.h"
#include "revision/reset/reset_file_tasks.h"
#include "revision/reset/reset_path.h"
#include "revision/stage/stage_records.h"
#include "revision/state/current_states.h"
#include "revision/state/file_metadata_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::FileResetError;

constexpr std::string_view kResetLastMergedTarget = "vesk_revision::file::reset";
constexpr uint32_t kResetLastMergedBeginEvent = 98;
constexpr uint32_t kResetLastMergedEndEvent = 100;
constexpr std::string_view kResetLastMergedDeserializeRevisionState = "Failed to deserialize revision state";

error_set::Traced<FileResetError> reset_branch_not_found(std::string text,
                                                   std::source_location loc = std::source_location::current()) {
  return error_set::make_traced(FileResetError(error_set::BranchNotFound{std::move(text)}), loc);
}

std::string hex(const base::Address& address) { return base::address32_to_hex_string(address); }

// A zero address stands for no revision: it ends the walk along parents and marks a state without
// a merge parent or a stack without a matching entry.
bool is_zero(const base::Address& address) { return address == base::Address{}; }

// What the walk of the paths shares.
struct LastMergedScope {
  RepositoryRef repository;
  StateRef current;
  StateRef staged;
  base::Id16 source;
  // Serves both to end the searches and as the target when they find nothing.
  base::Address branch_point;
  bool purge = false;
  ResetProgressRef progress;
};

// A failed lookup and an absent path look the same here; both make the search go on to an older
// state.
asio::awaitable<bool> holds_path(const StateRef& state, StateRepository& states, const RepoPath& path) {
  auto found = co_await find_node_link(state, states, path.text());
  co_return found.has_value();
}

// Step 2.1: the first state back along first parents that holds the path; none when the walk
// ends without one (at a revision without parent, at the branch point, or on a failure).
asio::awaitable<std::optional<StateRef>> find_state_with_path(const LastMergedScope& scope, StateRepository& states,
                                                              const RepoPath& path) {
  const bool in_current = co_await holds_path(scope.current, states, path);
  if (in_current) co_return scope.current;
  VESK_LOG_DEBUG(kResetLastMergedTarget, "Find state where node exist: {}", path.text());
  base::Address next = state_parent(*scope.current);
  while (!is_zero(next)) {
    auto opened = co_await deserialize_state(next, states);
    // A state that cannot be opened ends the search without an error, and target_for_path falls
    // back to the branch point.
    if (!opened) co_return std::nullopt;
    StateRef state = std::move(*opened);
    const bool holds = co_await holds_path(state, states, path);
    if (holds) {
      VESK_LOG_DEBUG(kResetLastMergedTarget, "Found revision where node exist: {} in {} -> {}", path.text(),
                     hex(revision_state_address(*state)), state_revision_number(*state));
      co_return state;
    }
    // Tested after the path lookup, so the branch point itself may be the answer. Example: with
    // the current revision 9 and the branch point 7, none of them holding the path, the loop opens
    // 8 and 7 and stops before 6.
    if (revision_state_address(*state) == scope.branch_point) co_return std::nullopt;
    next = state_parent(*state);
  }
  co_return std::nullopt;
}

// The revision the file log of the node at `path` in `state` names.
asio::awaitable<std::optional<StateRef>> file_log_revision(const StateRef& state, StateRepository& states,
                                                           const RepoPath& path) {
  auto found = co_await find_node_link(state, states, path.text());
  if (!found) co_return std::nullopt;
  auto block = co_await get_file_metadata_block(state, states, node_block_of(found->node));
  if (!block) co_return std::nullopt;
  const NodeFileMetadata record = (*block)->read_record(node_slot_of(found->node));
  auto opened = co_await deserialize_state(record.revision[0], states);
  if (!opened) co_return std::nullopt;
  VESK_LOG_DEBUG(kResetLastMergedTarget, "File log found last modified in revision {} -> {}", hex(revision_state_address(**opened)),
                 state_revision_number(**opened));
  co_return std::move(*opened);
}

// A merge counts when the revision merged in belongs to the source branch, which is read from that
// revision's metadata blob, not from the candidate's. If something on the way cannot be loaded the
// answer is no, and the caller looks further back.
asio::awaitable<bool> merged_from(const LastMergedScope& scope, StateRepository& states, const State& candidate) {
  const base::Address merge_parent = state_merge_parent(candidate);
  VESK_LOG_DEBUG(kResetLastMergedTarget, "Check if revision {} -> {} is a merge from branch {}: merge {} parents are {} and {}",
                 hex(revision_state_address(candidate)), state_revision_number(candidate),
                 base::id16_to_hex_string(scope.source), state_is_merge(candidate), hex(state_parent(candidate)),
                 hex(merge_parent));
  if (is_zero(merge_parent)) co_return false;
  auto opened = co_await deserialize_state(merge_parent, states);
  if (!opened) co_return false;
  auto blob = co_await load_metadata_blob(states.objects(), state_metadata_address(**opened));
  if (!blob) co_return false;
  auto branch = metadata_blob_get_branch(*blob);
  co_return branch && *branch == scope.source;
}

// Step 2.2: the last merge from the source branch in the file's history, else none. The file logs
// come from stored states, so a chain that comes back to a revision it passed ends the search.
asio::awaitable<std::optional<StateRef>> last_merge_of(const LastMergedScope& scope, StateRepository& states,
                                                       const StateRef& search, const State& branch_point,
                                                       const RepoPath& path) {
  std::set<base::Address> passed;
  std::optional<StateRef> candidate = co_await file_log_revision(search, states, path);
  while (candidate) {
    // Compares revision numbers, not addresses, so a log entry older than the branch point ends
    // the search as well. With the branch point at 5, candidates 8 and 6 are checked for a merge,
    // while 5 or 4 ends it.
    if (state_revision_number(**candidate) <= state_revision_number(branch_point)) co_return std::nullopt;
    if (!passed.insert(revision_state_address(**candidate)).second) co_return std::nullopt;
    const bool merged = co_await merged_from(scope, states, **candidate);
    if (merged) co_return candidate;
    // The next step reads the path's log in the candidate, not in the state the search began with;
    // a candidate that does not hold the path gives none and ends the loop.
    candidate = co_await file_log_revision(*candidate, states, path);
  }
  co_return std::nullopt;
}

asio::awaitable<FileResetResult<StateRef>> target_for_path(const LastMergedScope& scope, const RepoPath& path) {
  StateRepositoryRef states = repository_states(scope.repository);
  std::optional<StateRef> search = co_await find_state_with_path(scope, *states, path);
  // Opened before the outcome of the search is looked at, because its number bounds the merge
  // search and it is itself the fallback.
  auto opened = co_await deserialize_state(scope.branch_point, *states);
  VESK_CO_TRY(branch_point, forward<FileResetError>(std::move(opened), kResetLastMergedDeserializeRevisionState));
  if (!search) {
    VESK_LOG_DEBUG(kResetLastMergedTarget, "Found NO revision where node exist: {} use branch point revision {} -> {}", path.text(),
                   hex(scope.branch_point), state_revision_number(*branch_point));
    co_return branch_point;
  }
  if (revision_state_address(**search) == scope.branch_point) co_return *search;
  std::optional<StateRef> merged = co_await last_merge_of(scope, *states, *search, *branch_point, path);
  if (merged) {
    VESK_LOG_DEBUG(kResetLastMergedTarget, "Found revision where node was merged from branch: {} use branch point revision {} -> {}",
                   path.text(), hex(revision_state_address(**merged)), state_revision_number(**merged));
    co_return *merged;
  }
  VESK_LOG_DEBUG(kResetLastMergedTarget, "Found NO revision where node was merged from branch: {} use branch point revision {} -> {}",
                 path.text(), hex(scope.branch_point), state_revision_number(*branch_point));
  co_return branch_point;
}

asio::awaitable<FileResetResult<void>> reset_files_to_revision(LastMergedScope scope, std::vector<std::string> paths,
                                                               FileResetSender files) {
  VESK_CO_TRY(root, reset_working_root(*scope.repository));
  for (const std::string& given : paths) {
    auto converted = repo_path_from_fs_path(root.native(), given);
    if (!converted) {
      send_invalid_path_event(given);
      continue;
    }
    VESK_LOG_DEBUG(kResetLastMergedTarget, "User path [{}] transformed to relative path [{}] in repository {}", given,
                   converted->text(), root.native());
    // Chosen per path, so one request can put two files back to different revisions.
    VESK_CO_TRY(target, co_await target_for_path(scope, *converted));
    // `files` is copied into each scope, so the walk's own sender keeps the channel open between
    // paths until the coroutine ends. The closing false is no_descend.
    ResetScope reset{scope.repository, std::move(target), scope.staged, scope.progress, files, scope.purge, false};
    auto result = co_await reset_paths_to_state(std::move(reset), *converted);
    if (!result) {
      co_return std::unexpected(
          co_await describe_reset_failure(std::move(result).error(), scope.repository, *converted, given));
    }
  }
  co_return FileResetResult<void>{};
}

}  // namespace

asio::awaitable<FileResetResult<void>> reset_to_last_merged(RepositoryRef repository, LastMergedResetRequest request) {
  if (request.branch.empty()) {
    VESK_LOG_DEBUG(kResetLastMergedTarget, "Cannot reset to last merged without a branch");
    co_return std::unexpected(reset_branch_not_found(""));
  }
  RepositoryAnchors anchors(repository);
  StateRepositoryRef states = repository_states(repository);
  auto loading = load_current_and_staged_states(anchors, *states);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(both, forward<FileResetError>(std::move(loaded), kResetLastMergedDeserializeRevisionState));
  auto anchor = co_await load_current_anchor(repository);
  VESK_CO_TRY(current_anchor, forward<FileResetError>(std::move(anchor), kResetLastMergedDeserializeRevisionState));
  const base::Id16 current_branch = current_anchor.branch;
  auto resolving = resolve_branch(repository, request.branch);
  auto resolved = co_await std::move(resolving);
  if (!resolved) co_return std::unexpected(reset_branch_not_found(request.branch));
  const ResolvedBranch source = *resolved;
  // The search needs a merge from another branch, so naming the current branch is refused with the
  // same error as an unknown one.
  if (source.id == current_branch) {
    VESK_LOG_DEBUG(kResetLastMergedTarget, "Cannot reset to last merged of the same branch");
    co_return std::unexpected(reset_branch_not_found(request.branch));
  }
  // The metadata is that of the current branch, because its stack is searched below for the source
  // as a parent.
  auto syncing = sync_branch_metadata(repository, current_branch);
  auto metadata = co_await std::move(syncing);
  if (!metadata) {
    co_return std::unexpected(error_set::trace_error_with_message<FileResetError>(std::move(metadata).error(),
                                                                                  "Failed to load branch metadata"));
  }
  base::Address branch_point{};
  // The first entry with the source as parent wins. If the stack names the parents `main` and
  // `dev` in this order and the request names `dev`, the first entry is passed over and the second
  // gives the branch point. Without a match the address stays zero and the request is refused
  // below.
  for (const BranchStackEntry& entry : read_branch_stack(*metadata)) {
    if (entry.parent == source.id) {
      branch_point = entry.branch_point;
      break;
    }
  }
  if (is_zero(branch_point)) {
    VESK_LOG_DEBUG(kResetLastMergedTarget, "Cannot reset without a branch point");
    co_return std::unexpected(reset_branch_not_found(request.branch));
  }
  VESK_LOG_DEBUG(kResetLastMergedTarget,
                 "Found branch point {} from branch {} for current branch {}", hex(branch_point),
                 fmt::format("BranchStatus {{ id: {}, latest: {}, metadata: {}, local: {}, deleted: {} }}",
                             base::id16_to_hex_string(source.id), hex(source.latest), hex(source.metadata),
                             source.local, source.deleted),
                 base::id16_to_hex_string(current_branch));
  // The checks above return before this point, so a refused request sends neither the begin nor
  // the end event.
  VeskFileResetBeginEventData begin{};
  begin.path_count = request.paths.size();
  base::send_call_event_data(kResetLastMergedBeginEvent, begin);
  ResetProgressRef progress = std::make_shared<ResetProgress>();
  StateRef staged = both.staged ? *both.staged : both.current;
  LastMergedScope scope{repository, both.current, std::move(staged), source.id, branch_point, request.purge, progress};
  // Moved only after `begin` has taken the number of paths from the request.
  std::vector<std::string> paths = std::move(request.paths);
  // The returned coroutine gets its own copies of scope and paths, so it does not lean on the
  // closure once started.
  ResetWalk walk = [scope, paths](FileResetSender files) { return reset_files_to_revision(scope, paths, std::move(files)); };
  FileResetResult<void> result = co_await run_reset_pipeline(progress, std::move(walk), ResetFailureOrder::WalkFirst);
  // Sent whatever the result, and after the pipeline has ended, so that it carries the closing
  // counts.
  send_reset_counters(kResetLastMergedEndEvent, *progress);
  co_return result;
}

}  // namespace vesk::revision

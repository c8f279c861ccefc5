/*
 * Stages written or deleted paths and finds the state that holds a path. Each entry point builds a
 * staging target and a new run; written nodes then go straight to the single-path step, while
 * deletions and lookups first go through a common search that enters linked repositories by the
 * run's link map. A path that is not found becomes an empty or negative answer in these lookups,
 * and other errors are passed on with the staging context. The coroutines take their arguments by
 * value, so the references stay alive across each suspension.
 */
#include "revision/realize/realize_staging.h"

#include <optional>
#include <utility>

#include "error_set/messages/context.h"
#include "revision/content/call_switches.h"
#include "revision/content/state_content_access.h"
#include "revision/repository/remote_connect.h"
#include "revision/stage/stage_delete.h"
#include "revision/stage/stage_link_enter.h"
#include "revision/stage/stage_single_path.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

namespace msg = error_set::msg::fs_realize;
using error_set::RealizeError;

constexpr std::string_view kLinksRefused = "Links not yet implemented, cannot perform actions in other repositories";

// The map may be null here. The run then still serves paths of the staged state's own repository,
// and path_holder refuses the others.
StageRunRef realize_stage_run(LinkParentMapRef links) {
  StageRunRef run = new_stage_run(current_call_forces());
  run->link_map = std::move(links);
  return run;
}

// This one kind is an answer, not a failure. It has to be tested before the error is forwarded,
// because the forwarding macros leave the coroutine on any error.
bool not_found(const error_set::ErrorKind kind) { return kind == error_set::ErrorKind::NodeNotFound; }

// The record of the node `found` names, read from the state that holds it: the staged state itself,
// or the linked repository's state the lookup went through.
asio::awaitable<StateResult<Node>> found_record(const RepositoryRef& repository, const StateRef& staged,
                                                const NodeLink& found) {
  // A node number has meaning only together with its state, so the repository id decides which
  // state the number is read against.
  if (found.repository_id == repository->repository_id()) {
    co_return co_await read_node_in_state(staged, *repository_states(repository), found.node);
  }
  RepositoryRef linked = co_await connect_repository_remote(repository, found.repository_id);
  StateRepositoryRef linked_states = repository_states(linked);
  // The lookup result names the linked state by address; it has to be loaded before found.node can
  // be read from it.
  auto opening = co_await deserialize_state(found.state_address, *linked_states);
  VESK_CO_TRY(state, std::move(opening));
  co_return co_await read_node_in_state(state, *linked_states, found.node);
}

// Whether a link node stands at `path` of the staged state (in whichever repository holds it).
asio::awaitable<RealizeResult<bool>> link_at(const RepositoryRef& repository, const StateRef& staged,
                                             const RepoPath& path) {
  auto finding = co_await find_node_link(staged, *repository_states(repository), path.text());
  if (!finding && not_found(finding.error().inner.kind())) co_return false;
  VESK_CO_TRY(found, forward<RealizeError>(std::move(finding), msg::kFailedToStageChange));
  // A lookup may succeed with a number that is not a chain node. No record is read for it, and it
  // counts as no link.
  if (!is_chain_node(found.node)) co_return false;
  auto reading = co_await found_record(repository, staged, found);
  VESK_CO_TRY(record, forward<RealizeError>(std::move(reading), msg::kFailedToStageChange));
  co_return (record.flags & node_flags::Link) != 0;
}

// Whether the node `found` names is a link node of the staged state itself.
asio::awaitable<RealizeResult<bool>> own_link_node(const StageTarget& target, const NodeLink& found) {
  // Reads from target.state, so `found` must belong to the target's own repository. path_holder
  // compares the ids before it calls this.
  if (!is_chain_node(found.node)) co_return false;
  auto reading = co_await read_node_in_state(target.state, *target.repository, found.node);
  VESK_CO_TRY(record, forward<RealizeError>(std::move(reading), msg::kFailedToStageChange));
  co_return (record.flags & node_flags::Link) != 0;
}

// The target and node that hold `path`: the staged state's own node, or, through the run's link
// map, the node of the linked repository's shared state; with `enter_last` a link node at `path`
// is entered and its mounted directory given. None when the path is not staged.
asio::awaitable<RealizeResult<std::optional<EnteredLink>>> path_holder(const StageTarget& target, const StageRun& run,
                                                                       const RepoPath& path, bool enter_last) {
  using Holder = std::optional<EnteredLink>;
  auto finding = co_await find_node_link(target.state, *target.repository, path.text());
  if (!finding && not_found(finding.error().inner.kind())) co_return Holder{};
  VESK_CO_TRY(found, forward<RealizeError>(std::move(finding), msg::kFailedToStageChange));
  // A lookup can also succeed without naming a node, which gives the same empty answer as a path
  // that is not found.
  if (found.node == kNoNode) co_return Holder{};
  // A node of the target's own repository is answered here and needs no link map. For a link node
  // at `libs/a`, enter_last false returns the link node itself, while true falls through to the
  // entering step below.
  if (found.repository_id == target.repository->repository_id()) {
    bool enter = false;
    if (enter_last) {
      VESK_CO_TRY(is_link, co_await own_link_node(target, found));
      enter = is_link;
    }
    if (!enter) co_return Holder(EnteredLink{target, found.node});
  }
  // From here on the shared state of a linked repository is needed, so a missing map is an error
  // even though the lookup has found the node.
  if (!run.link_map) {
    co_return std::unexpected(error_set::add_context(error_set::internal_from_text<RealizeError>(kLinksRefused),
                                                     msg::kFailedToStageChange));
  }
  auto entering = co_await enter_stage_links_of_path(target, run, path, enter_last);
  // Entering is a second search, separate from the lookup above, and may itself report that the
  // path is not there; both cases end in the same empty answer.
  if (!entering && not_found(entering.error().inner.kind())) co_return Holder{};
  VESK_CO_TRY(entered, forward<RealizeError>(std::move(entering), msg::kFailedToStageChange));
  co_return Holder(std::move(entered));
}

}  // namespace

asio::awaitable<RealizeResult<void>> stage_realized_node(RepositoryRef repository, StateRef staged, RepoPath path,
                                                         Node record, uint16_t filter_flags, LinkParentMapRef links) {
  StageTarget target = stage_target_of(std::move(repository), std::move(staged));
  StageRunRef run = realize_stage_run(std::move(links));
  auto staging = stage_single_path(std::move(target), std::move(path), record, std::move(run), filter_flags);
  auto staged_path = co_await std::move(staging);
  // Only the error of the step is passed on; its result value is dropped.
  VESK_CO_TRY_VOID(forward<RealizeError>(std::move(staged_path), msg::kFailedToStageChange));
  co_return RealizeResult<void>{};
}

asio::awaitable<RealizeResult<void>> stage_realized_directory(RepositoryRef repository, StateRef staged,
                                                              RepoPath path, Node record, uint16_t filter_flags,
                                                              LinkParentMapRef links) {
  // Has to finish before the call below, which moves the repository, the state and the path away.
  VESK_CO_TRY(link, co_await link_at(repository, staged, path));
  if (link) co_return RealizeResult<void>{};
  co_return co_await stage_realized_node(std::move(repository), std::move(staged), std::move(path), record,
                                         filter_flags, std::move(links));
}

asio::awaitable<RealizeResult<void>> stage_realized_deletion(RepositoryRef repository, StateRef staged,
                                                             RepoPath path, NodeFlags node_flags,
                                                             LinkParentMapRef links) {
  const StageTarget target = stage_target_of(std::move(repository), std::move(staged));
  StageRunRef run = realize_stage_run(std::move(links));
  // With false, a link node at `path` is itself the root of the deletion, not the directory it
  // mounts.
  VESK_CO_TRY(holder, co_await path_holder(target, *run, path, false));
  // Nothing to delete is a success, so callers need not check first whether the path is staged.
  if (!holder || !is_chain_node(holder->root)) co_return RealizeResult<void>{};
  // The walk gets the holder's repository and state, not the arguments of this call, because
  // holder->root may be a node of a linked repository. The raw map pointer stays valid since `run`
  // lives in this frame until the walk ends.
  auto walked = co_await stage_delete_walk(*holder->target.repository, holder->target.state, run->counters,
                                           run->link_map.get(), holder->root, node_flags);
  co_return forward<RealizeError>(std::move(walked), msg::kFailedToStageChange);
}

// The node number in the result belongs to the target returned with it. Callers must use that
// target's state, which can differ from the `staged` they passed in.
asio::awaitable<RealizeResult<std::optional<EnteredLink>>> find_realized_node(RepositoryRef repository,
                                                                              StateRef staged, RepoPath path,
                                                                              bool enter_link, LinkParentMapRef links) {
  const StageTarget target = stage_target_of(std::move(repository), std::move(staged));
  StageRunRef run = realize_stage_run(std::move(links));
  co_return co_await path_holder(target, *run, path, enter_link);
}

}  // namespace vesk::revision

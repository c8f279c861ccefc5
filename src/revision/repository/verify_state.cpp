/*
 * Verifies a repository in stages, each of which must succeed before the next starts. The content
 * store checks itself first; then the staged state, or the current one when nothing is staged, is
 * walked from the requested node, with a spawned task for each directory that has children. Case
 * clashes are resolved once the walk is over, and a target whose header is dirty by then is stored
 * as the new staged state if the context may write. The finishing event is sent only when every
 * stage has succeeded, so an error leaves the starting event without a counterpart.
 */
#include "revision/repository/verify_state.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/call_event.h"
#include "base/log/log.h"
#include "base/runtime/spawn.h"
#include "error_set/convert.h"
#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/node/child_walk_check.h"
#include "revision/node/node_flags.h"
#include "revision/state/current_states.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/store_state.h"
#include "revision/util/hashing.h"
#include "revision/util/join_failure.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::CallError;
template <class T>
using VerifyResult = Result<T, CallError>;

constexpr std::string_view kVerifyTarget = "vesk_revision::repository::verify";
constexpr std::string_view kHierarchyFailed = "Invalid node hierarchy in revision state";

error_set::Traced<CallError> internal(std::string_view message) {
  return error_set::internal_from_text<CallError>(message);
}

template <class E>
error_set::Traced<CallError> as_call_error(error_set::Traced<E>&& error) {
  return error_set::convert_into<CallError>(std::move(error));
}

// The length comes from the event field, so an address must hold at least that many bytes. When no
// state was stored, the caller passes a default-constructed address.
void send_verify_finished(const base::Address& staged) {
  VeskVerifyFinishedEventData data{};
  std::memcpy(data.staged, staged.bytes.data(), sizeof data.staged);
  base::send_call_event_data(VESK_EVENT_REPOSITORY_VERIFY_LAST, data);
}

// Directories have no flag of their own: a node is one when it is neither a file nor a link,
// whatever other flags it carries.
bool is_directory(NodeFlags flags) { return !(flags & (node_flags::File | node_flags::Link)); }

// What every visited node must satisfy: a committed state carries no staging marks, and the stored
// name hash is the hash of the node's name.
asio::awaitable<VerifyResult<void>> check_node(StateRef state, StateRepository& repository, NodeId id,
                                               const Node& record, bool target_is_staged) {
  if (!target_is_staged) {
    const char* problem = nullptr;
    // `has_all` asks for the complete `StagedDelete` mask, while the two tests after it accept any
    // overlapping bit. Deletion is tested first, so a node that is marked both deleted and staged
    // is reported as deleted.
    if (has_all(record.flags, node_flags::StagedDelete)) {
      problem = "has deleted flag";
    } else if (record.flags & node_flags::Discarded) {
      problem = "is discarded";
    } else if (record.flags & node_flags::Staged) {
      problem = "has staged flag";
    }
    if (problem) {
      // The path is needed only for the message; if it cannot be built, that error is returned in
      // place of the flag problem.
      auto path = co_await node_path_in_state(state, repository, id);
      if (!path) co_return std::unexpected(as_call_error(std::move(path.error())));
      co_return std::unexpected(internal(fmt::format("Repository verification failed: Block {} node {} {}: {} 0x{:x})",
                                                     node_block_of(id), node_slot_of(id), problem, *path,
                                                     record.flags)));
    }
  }
  // The root is exempt from the name check but not from the flag check above.
  if (id == kRootNode) co_return VerifyResult<void>{};
  auto name = co_await node_name_clone(state, repository, id);
  if (!name) co_return std::unexpected(as_call_error(error_set::add_context(std::move(name.error()), "Failed to get node name")));
  // The hash is taken over the case-folded name, so siblings such as "Readme" and "README" both
  // pass here and are left to `resolve_case_clashes`.
  const uint64_t computed = hash_name_casefolded(*name);
  if (computed != record.name_hash) {
    co_return std::unexpected(
        internal(fmt::format("Repository verification failed: Block {} node {} has invalid name hash for name: {} hash is {} found {}",
                             node_block_of(id), node_slot_of(id), *name, computed, record.name_hash)));
  }
  co_return VerifyResult<void>{};
}

asio::awaitable<VerifyResult<void>> verify_directory_children(StateRef state, StateRepositoryRef repository,
                                                              NodeId first_child, NodeId directory,
                                                              bool target_is_staged);

// The first error of the tasks, after every one has ended; a task that did not end normally counts as
// "Task failure".
asio::awaitable<VerifyResult<void>> join_all(std::vector<base::JoinHandle<VerifyResult<void>>>& tasks) {
  std::optional<error_set::Traced<CallError>> first_error;
  for (auto& task : tasks) {
    auto outcome = co_await task.join();
    // Keeps joining after an error, so no task is still running on return. The error kept is the
    // first in list order, not the first in time.
    if (first_error) continue;
    // Two layers can fail: the outer result tells whether the task ended normally, the inner one
    // what the verification found.
    if (!outcome) {
      std::string text;
      join_failure_of(outcome.error()).write_display(text);
      first_error = internal(fmt::format("Repository verification failed: Task failure: {}", text));
    } else if (!*outcome) {
      first_error = std::move(outcome->error());
    }
  }
  if (first_error) co_return std::unexpected(std::move(*first_error));
  co_return VerifyResult<void>{};
}

// Gives each spawned task its own state and repository handles instead of references into the
// parent's frame. It calls back into `verify_directory_children`, which is why that function is
// declared ahead.
asio::awaitable<VerifyResult<void>> verify_subtree_task(StateRef state, StateRepositoryRef repository,
                                                        NodeId first_child, NodeId directory, bool target_is_staged) {
  co_return co_await verify_directory_children(std::move(state), std::move(repository), first_child, directory,
                                               target_is_staged);
}

// Walks one sibling chain in this coroutine and hands each child directory's own chain to a new
// task. With children A (a non-empty directory) and B (a file), A is checked, a task starts on A's
// children, and B is checked without waiting for it. If B fails, the walk stops, but A's task is
// still joined.
asio::awaitable<VerifyResult<void>> verify_directory_children(StateRef state, StateRepositoryRef repository,
                                                              NodeId first_child, NodeId directory,
                                                              bool target_is_staged) {
  std::vector<base::JoinHandle<VerifyResult<void>>> tasks;
  std::optional<error_set::Traced<CallError>> failure;
  // One check object serves the whole chain and is passed along for each child, so it must be
  // created outside the loop.
  ChildWalkCheck check = ChildWalkCheck::for_directory(directory);
  for (NodeId id = first_child; is_chain_node(id);) {
    auto read = co_await read_node_in_state(state, *repository, id);
    if (!read) {
      failure = as_call_error(error_set::add_context(std::move(read.error()), kHierarchyFailed));
      break;
    }
    const Node record = *read;
    // Comes before the node's other checks and before the descent, so a child whose parent link is
    // refused is never followed further.
    auto linked = check_child_parent(record, id, directory, check);
    if (!linked) {
      failure = as_call_error(error_set::add_context(std::move(linked.error()), kHierarchyFailed));
      break;
    }
    auto checked = co_await check_node(state, *repository, id, record, target_is_staged);
    if (!checked) {
      failure = std::move(checked.error());
      break;
    }
    // An empty directory has no chain to walk and starts no task.
    if (is_directory(record.flags) && is_chain_node(record.child)) {
      tasks.push_back(base::spawn(verify_subtree_task(state, repository, record.child, id, target_is_staged)));
    }
    id = record.sibling;
  }
  // The join must happen even after a failure, or subtree tasks would outlive this call. The
  // chain's own failure then takes precedence over one from a subtree.
  auto joined = co_await join_all(tasks);
  if (failure) co_return std::unexpected(std::move(*failure));
  co_return joined;
}

asio::awaitable<VerifyResult<NodeId>> start_node(StateRef target, StateRepository& repository,
                                                 const std::optional<RepoPath>& path) {
  // No path, or an empty one, means the whole state.
  if (!path || path->text().empty()) co_return kRootNode;
  auto found = co_await find_node_link(target, repository, path->text());
  if (!found) co_return std::unexpected(as_call_error(error_set::add_context(std::move(found.error()), "Invalid repository path")));
  // A path that leads into a linked repository names a node of another state.
  if (found->node == kNoNode || found->state_address != revision_state_address(*target)) {
    co_return std::unexpected(internal("Invalid repository path"));
  }
  co_return found->node;
}

// Stores the repaired target as the new staged state on top of the current one; its address.
asio::awaitable<VerifyResult<base::Address>> store_healed_state(const RepositoryRef& context, StateRepositoryRef repository,
                                                                const StateRef& current, const StateRef& target,
                                                                bool target_is_staged) {
  VESK_LOG_INFO(kVerifyTarget, "Serializing healed state as new staged state");
  // With nothing staged, target and current are the same state, so the address read here is that
  // state's own and becomes its parent.
  set_state_parent(*target, revision_state_address(*current));
  set_state_revision_number(*target, 0);
  // A target that was the current state still carries that revision's merge parent and metadata,
  // which must not pass to a staged state; one that was already staged keeps its own.
  if (!target_is_staged) {
    set_state_merge_parent(*target, base::Address{});
    set_state_metadata_address(*target, base::Address{});
  }
  auto stored = co_await store_revision_state(target, std::move(repository));
  if (!stored) {
    co_return std::unexpected(as_call_error(error_set::add_context(std::move(stored.error()), "Failed to serialize new healed staged state")));
  }
  // The anchor moves only after the state has been stored, so a failed store leaves the previous
  // staged anchor in place.
  auto anchored = co_await store_staged_anchor(context, *stored);
  if (!anchored) co_return std::unexpected(as_call_error(std::move(anchored.error())));
  co_return *stored;
}

}  // namespace

// `prompt` is held by reference and used after several suspensions, so the caller must keep it
// alive until the coroutine has finished. `heal` reaches only the content store's check; clash
// resolution and the storing of a changed target do not depend on it.
asio::awaitable<VerifyResult<void>> verify_repository_state(RepositoryRef context, std::optional<RepoPath> path,
                                                            bool heal, const CaseClashPrompt& prompt) {
  base::send_call_event(VeskEvent{VESK_EVENT_REPOSITORY_VERIFY_FIRST, 0, {}});

  VESK_LOG_DEBUG(kVerifyTarget, "Verifying local immutable store");
  if (const auto& store = context->immutable_store()) {
    // Shutdown comes first, so that the store's maintenance has ended before its contents are
    // checked. A context without a content store skips both steps.
    auto stopped = co_await store->shutdown();
    if (!stopped) {
      co_return std::unexpected(as_call_error(error_set::add_context(std::move(stopped.error()), "Repository verification failed: Store failure")));
    }
    auto verified = co_await store->verify(heal);
    if (!verified) {
      co_return std::unexpected(as_call_error(error_set::add_context(std::move(verified.error()), "Repository verification failed: Store failure")));
    }
  }

  VESK_LOG_DEBUG(kVerifyTarget, "Verifying anchored states");
  StateRepositoryRef repository = repository_states(context);
  RepositoryAnchors anchors(context);
  auto loaded = co_await load_current_and_staged_states(anchors, *repository);
  if (!loaded) {
    co_return std::unexpected(as_call_error(error_set::add_context(std::move(loaded.error()), "Failed to deserialize repository state")));
  }
  const bool target_is_staged = loaded->staged.has_value();
  const StateRef current = loaded->current;
  const StateRef target = target_is_staged ? *loaded->staged : current;

  auto started = co_await start_node(target, *repository, path);
  VESK_CO_TRY(start, std::move(started));
  auto start_read = co_await read_node_in_state(target, *repository, start);
  if (!start_read) co_return std::unexpected(as_call_error(std::move(start_read.error())));
  const Node start_record = *start_read;
  // The walk covers only children, so the start node is checked here. When the path names a file,
  // this is the only node whose flags and name hash are checked.
  auto checked = co_await check_node(target, *repository, start, start_record, target_is_staged);
  VESK_CO_TRY_VOID(std::move(checked));

  if (is_directory(start_record.flags) && is_chain_node(start_record.child)) {
    std::vector<base::JoinHandle<VerifyResult<void>>> tasks;
    // Even a single task goes through `join_all`, which turns an abnormal end into an ordinary
    // error.
    tasks.push_back(base::spawn(verify_subtree_task(target, repository, start_record.child, start, target_is_staged)));
    auto joined = co_await join_all(tasks);
    VESK_CO_TRY_VOID(std::move(joined));
  }

  // Runs after every walk task has been joined, so a change to the target cannot race with their
  // reads.
  auto clashes = co_await resolve_case_clashes(repository, target, start, prompt);
  if (!clashes) {
    co_return std::unexpected(as_call_error(error_set::add_context(std::move(clashes.error()), "Nodes have same name with only case variations")));
  }

  base::Address staged_address;
  // Without a write token a dirty target is not stored; the call still succeeds and the event
  // carries the default address.
  if (state_header_is_dirty(*target) && context->write_token()) {
    auto stored = co_await store_healed_state(context, repository, current, target, target_is_staged);
    VESK_CO_TRY(address, std::move(stored));
    staged_address = address;
  }
  send_verify_finished(staged_address);
  co_return VerifyResult<void>{};
}

}  // namespace vesk::revision

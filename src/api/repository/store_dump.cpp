// The repository dump: the node tree of one revision state, whole or from one path, as a stream of
// events framed by a begin event (140) and an end event (141), with the state event (149) before
// the walk.
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "api/repository/store_bodies.h"
#include "api/revision/call_lookup.h"
#include "revision/anchor/anchors.h"
#include "revision/content/immutable_cache.h"
#include "revision/content/state_content_access.h"
#include "revision/diff/state_dump.h"
#include "revision/history/revision_spec.h"
#include "revision/path/resolve.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"
#include "vesk/events.h"

namespace vesk::api {
namespace {

using error_set::CallError;
using error_set::StateError;
// Result of the steps that already speak the call's error type. The steps that walk the state
// return StateError instead, and dump converts it when the walk is over.
template <class T>
using DumpResult = Result<T, CallError>;

constexpr std::string_view kWalkFailed = "Failed to dump repository revision state";

// The call's arguments in owned form, so the operation does not depend on the caller's record. An
// empty revision means the anchored state and an empty path the whole tree.
struct DumpRequest {
  std::string revision;
  std::string path;
  uint64_t max_depth = 0;
  revision::RevisionLookup lookup;
};

// Where the walk starts: the state that holds the start node and that node, or the root's children.
struct DumpStart {
  revision::StateRepositoryRef repository;
  revision::StateRef state;
  // Empty when the root has no children to walk, in which case the dump is just its framing and
  // state events.
  std::optional<revision::NodeId> node;
  revision::RepoPathBuf parent_path;
};

VeskAddress c_address(const base::Address& address) {
  VeskAddress out;
  // The length is that of the C record's array, so the source address must have at least as many
  // bytes.
  std::memcpy(out.bytes, address.bytes.data(), sizeof out.bytes);
  return out;
}

error_set::Traced<CallError> no_working_tree() {
  return error_set::new_traced<CallError>(error_set::InvalidArguments{"repository context has no working-tree path"});
}

DumpResult<revision::RepoPath> repository_path_of(const revision::RepositoryContext& repository,
                                                  const std::string& path) {
  // Paths are resolved against the working tree, so a repository without one cannot take a path
  // argument. A dump of the whole tree does not come through here and needs no working tree.
  if (!repository.working_tree_root()) return std::unexpected(no_working_tree());
  auto resolved = revision::repo_path_from_fs_path(repository.working_tree_root()->string(), path);
  return forward<CallError>(std::move(resolved), "Invalid repository path");
}

// The staged state when one is stored and readable, else the current one (the empty state when that
// cannot be read either).
asio::awaitable<base::Address> anchored_state(const revision::RepositoryRef& repository) {
  auto staged = co_await revision::load_staged_anchor(repository);
  // Two things are tested: that the load succeeded and that an anchor is stored. If either is
  // untrue the current anchor is tried, so an unreadable staged anchor does not fail the dump.
  if (staged && *staged) co_return **staged;
  auto current = co_await revision::load_current_anchor(repository);
  co_return current ? current->address : base::Address{};
}

asio::awaitable<DumpResult<base::Address>> state_to_dump(const revision::RepositoryRef& repository,
                                                         const DumpRequest& request) {
  // Only an explicit revision can fail in this function; the empty one skips the lookup and takes
  // the fallbacks above.
  if (request.revision.empty()) co_return co_await anchored_state(repository);
  auto resolving = revision::resolve_revision(request.lookup, repository, request.revision);
  auto resolved = co_await std::move(resolving);
  co_return forward<CallError>(std::move(resolved), "Invalid revision");
}

asio::awaitable<Result<DumpStart, StateError>> locate_start(revision::StateRepositoryRef states,
                                                            revision::StateRef state,
                                                            const std::optional<revision::RepoPath>& path) {
  // No path and a path that names the root mean the same: the walk begins at the root's first
  // child, and the root node itself is only read to find it.
  if (!path || path->is_root()) {
    VESK_CO_TRY(root, co_await revision::read_node_in_state(state, *states, revision::kRootNode));
    std::optional<revision::NodeId> first;
    if (revision::is_chain_node(root.child)) first = root.child;
    co_return DumpStart{std::move(states), std::move(state), first, revision::new_path_buffers()};
  }
  VESK_CO_TRY(found, co_await revision::find_node_link(state, *states, path->text()));
  // A path can lead into a linked repository or into another state. A node id has meaning only
  // within its own state, so both handles must be exchanged together. They are replaced only after
  // the linked repository is connected and its state loaded, and the comparison covers the address
  // as well as the repository id.
  if (found.repository_id != states->repository_id() || found.state_address != revision::revision_state_address(*state)) {
    VESK_CO_TRY(linked, co_await states->connect_linked(found.repository_id));
    VESK_CO_TRY(linked_state, co_await revision::deserialize_state(found.state_address, *linked));
    states = std::move(linked);
    state = std::move(linked_state);
  }
  revision::RepoPathBuf parent_path = revision::new_path_buffers();
  // The buffers stay empty when the path has no parent text, just as they do for the root's
  // children.
  if (auto parent = revision::parent_text_of_path(*path)) revision::push_path_component(parent_path, *parent);
  co_return DumpStart{std::move(states), std::move(state), found.node, std::move(parent_path)};
}

// Sends event 149 for the dumped state, locates the start node and walks from it: a node at a path
// once, the root's children one after another along their sibling chain.
asio::awaitable<Result<void, StateError>> walk_state(revision::StateRepositoryRef states, revision::StateRef state,
                                                     std::optional<revision::RepoPath> path, uint64_t max_depth) {
  // The tree is loaded first because its block count goes into the event; if loading fails, no
  // state event is sent.
  VESK_CO_TRY(tree, co_await revision::load_tree(state, *states));
  VeskRepositoryDumpRevisionEventData revision_event{};
  revision_event.revision_number = revision::state_revision_number(*state);
  revision_event.revision = c_address(revision::revision_state_address(*state));
  revision_event.tree = c_address(revision::copy_state_header(*state).tree);
  revision_event.tree_value = tree.block_count;
  send_record_event(VESK_EVENT_REPOSITORY_DUMP_START_NODE, revision_event);

  // The event above describes the state that was asked for, even if the path leads into a linked
  // one. From here on the handles moved into this call must not be used; the walk relies on those
  // in the start, which may belong to another repository.
  VESK_CO_TRY(start, co_await locate_start(std::move(states), std::move(state), path));
  if (!start.node) co_return Result<void, StateError>{};
  if (path && !path->is_root()) {
    // Locating gave only the node's id, while the visit also needs its parent, so the node is read
    // once more from the state that holds it.
    VESK_CO_TRY(node, co_await revision::read_node_in_state(start.state, *start.repository, *start.node));
    revision::DumpVisit visit{*start.node, node.parent, 0, max_depth};
    auto walking = revision::dump_repository_state(start.repository, start.state, visit, start.parent_path);
    // The walk's value, the next sibling, is dropped on purpose here: a dump from a path covers
    // that node and not its neighbours.
    VESK_CO_TRY_VOID(co_await std::move(walking));
    co_return Result<void, StateError>{};
  }
  // Each walk returns the sibling to go on with, or nothing at the end. With root children 4, 7
  // and 9 chained in that order, the walks start at 4, 7 and 9, and the last one ends the loop.
  // Every child starts at depth 0, so the depth limit counts anew for each.
  for (std::optional<revision::NodeId> next = start.node; next;) {
    revision::DumpVisit visit{*next, revision::kRootNode, 0, max_depth};
    auto walking = revision::dump_repository_state(start.repository, start.state, visit, start.parent_path);
    VESK_CO_TRY(sibling, co_await std::move(walking));
    next = sibling;
  }
  co_return Result<void, StateError>{};
}

// The order decides which events a failed call sends. The revision, the path and the state are
// settled before the begin event, so a failure in one of them sends no event at all.
asio::awaitable<DumpResult<void>> dump(revision::RepositoryRef repository, DumpRequest request) {
  VESK_CO_TRY(address, co_await state_to_dump(repository, request));
  std::optional<revision::RepoPath> path;
  if (!request.path.empty()) {
    VESK_CO_TRY(resolved, repository_path_of(*repository, request.path));
    path = std::move(resolved);
  }
  revision::StateRepositoryRef states = revision::repository_states(repository);
  auto loaded = co_await revision::deserialize_state(address, *states);
  VESK_CO_TRY(state, forward<CallError>(std::move(loaded), "Failed to deserialize repository state"));

  // The address sent is the one just resolved, so a caller who gave no revision learns which state
  // is being dumped.
  VeskRepositoryDumpBeginEventData begin{};
  std::memcpy(begin.repository_id.bytes, repository->repository_id().bytes.data(), sizeof begin.repository_id.bytes);
  begin.revision = c_address(address);
  send_record_event(VESK_EVENT_REPOSITORY_DUMP_BEGIN, begin);

  auto cached = co_await revision::cache_state_from_remote(state, repository, *states);
  (void)cached;  // a warm-up only: content still missing fails the read that needs it
  auto walking = walk_state(states, state, std::move(path), request.max_depth);
  auto walked = co_await std::move(walking);
  // The end event is sent whether the walk succeeded or not, so a listener that saw the begin
  // event can close its dump. The walk's error is returned only afterwards, as the call's result.
  send_record_event(VESK_EVENT_REPOSITORY_DUMP_END, VeskRepositoryDumpEndEventData{});
  co_return forward<CallError>(std::move(walked), kWalkFailed);
}

asio::awaitable<CallOutcome> run_dump(revision::RepositoryRef repository, DumpRequest request) {
  auto dumping = dump(std::move(repository), std::move(request));
  auto dumped = co_await std::move(dumping);
  co_return CallOutcome::from_result(dumped);
}

}  // namespace

asio::awaitable<CallOutcome> repository_dump(OperationCall& call, const VeskRepositoryDumpArgs& args) {
  // All inputs, including the lookup settings from the call's context, are gathered before the
  // repository is opened.
  DumpRequest request{text_of(args.revision), text_of(args.path), args.max_depth, call_revision_lookup(call.context)};
  // The lambda keeps the request and gives each run a copy, so the coroutine owns what it reads
  // after its first suspension.
  RepositoryOperation operation = [request = std::move(request)](revision::RepositoryRef repository) {
    return run_dump(std::move(repository), request);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Read, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api

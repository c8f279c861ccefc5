/*
 * Turns a pair of states and an optional path into the nodes the tree walk starts from. Each
 * side's path is resolved first, moving into another repository or state where a link says so, and
 * the start nodes then go to `diff_state_nodes`, or to `diff_state_namesakes` when the to side
 * holds several nodes of that name. Changes come out through a `DiffSink`: a streaming one passes
 * them on as they are, while the collecting route pairs moves and sorts once the walk has ended.
 */
#include "revision/diff/state_diff_paths.h"

#include <algorithm>
#include <utility>

#include "revision/content/state_content_access.h"
#include "revision/diff/state_diff_walk.h"
#include "revision/node/node_flags.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_change_state.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

// Repository and state are filled in even when `node` is kNoNode, because the walk refuses a side
// that lacks either of them.
struct DiffStart {
  RepositoryRef repository;
  StateRef state;
  NodeId node = kNoNode;
};

bool is_zero(const base::Id16& id) { return id == base::Id16{}; }

// Where `path` leads on one side: the node, and the repository and state holding it.
asio::awaitable<StateResult<DiffStart>> resolve_start(RepositoryRef repository, StateRef state, const RepoPath& path) {
  StateRepositoryRef reader = repository_states(repository);
  auto found = co_await find_node_link(state, *reader, path.text());
  if (!found) co_return DiffStart{std::move(repository), std::move(state), kNoNode};
  const NodeLink& link = *found;
  // A zero repository id is treated like the repository's own id: no connection is opened, and the
  // state address below decides where the node lies.
  if (!is_zero(link.repository_id) && link.repository_id != repository->repository_id()) {
    RepositoryRef linked = co_await connect_repository_remote(repository, link.repository_id);
    StateRepositoryRef linked_reader = repository_states(linked);
    VESK_CO_TRY(linked_state, co_await deserialize_state(link.state_address, *linked_reader));
    co_return DiffStart{std::move(linked), std::move(linked_state), link.node};
  }
  // A link of the repository into one of its own revisions: the node lies in that revision's state.
  if (link.state_address != base::Address{} && link.state_address != revision_state_address(*state)) {
    VESK_CO_TRY(own_state, co_await deserialize_state(link.state_address, *reader));
    co_return DiffStart{std::move(repository), std::move(own_state), link.node};
  }
  // An ordinary path: the link names the state that was searched, or no state at all.
  co_return DiffStart{std::move(repository), std::move(state), link.node};
}

// The nodes of its directory the to side's node at a path shares its name with, itself included,
// when it is staged for deletion or marked added: a node made in place of one staged for deletion
// stands beside it under the same name, and a lookup of the path finds only the first of them. Empty
// for any other node, and when it has no namesake.
asio::awaitable<StateResult<std::vector<NodeId>>> namesakes_at(const DiffStart& to) {
  std::vector<NodeId> found;
  if (!is_chain_node(to.node)) co_return found;
  StateRepositoryRef reader = repository_states(to.repository);
  VESK_CO_TRY(record, co_await read_node_in_state(to.state, *reader, to.node));
  if (!has_all(record.flags, node_flags::StagedDelete) && !is_marked_addition(record.flags)) co_return found;
  // Children staged for deletion are asked for here; without them the deleted one of two namesakes
  // would not turn up.
  VESK_CO_TRY(siblings, co_await list_node_entries(to.state, *reader, record.parent, true, false));
  for (const NodeEntry& entry : siblings.entries) {
    // The node itself matches too, so a list of one means that it has no namesake.
    if (entry.name_hash == record.name_hash) found.push_back(entry.id);
  }
  if (found.size() < 2) found.clear();
  co_return found;
}

// A change still without a partner. `index` points into the list being matched, which holds good
// because nothing is removed from that list until all pairing is done.
struct Waiting {
  size_t index = 0;
  base::Id16 file_id;
};

// Removes and gives the index of the oldest waiting change with `file_id`.
std::optional<size_t> take_waiting(std::vector<Waiting>& waiting, const base::Id16& file_id) {
  // Entries are appended at the back and erasing keeps their order, so the first match is the
  // oldest.
  auto it = std::find_if(waiting.begin(), waiting.end(), [&](const Waiting& w) { return w.file_id == file_id; });
  if (it == waiting.end()) return std::nullopt;
  const size_t index = it->index;
  waiting.erase(it);
  return index;
}

// The addition becomes the move and keeps its own path and to side. The deletion's path has to be
// copied before it is cleared; Keep at the empty path is the mark by which `drop_emptied` finds
// the entry.
void pair_as_move(NodeChange& addition, NodeChange& deletion) {
  addition.action = NodeChangeAction::Move;
  addition.from_path = deletion.path;
  addition.from = deletion.from;
  deletion.action = NodeChangeAction::Keep;
  deletion.path = empty_repo_path();
}

// Fills each hole with the last change instead of shifting the rest, so order is lost. `k` stays
// put after a removal because the change moved in may be a marked one too: with x marked, [A, x,
// B, x] becomes [A, x, B], then [A, B].
void drop_emptied(std::vector<NodeChange>& changes) {
  for (size_t k = 0; k < changes.size();) {
    if (changes[k].action == NodeChangeAction::Keep && changes[k].path.is_root()) {
      if (k + 1 != changes.size()) changes[k] = std::move(changes.back());
      changes.pop_back();
    } else {
      ++k;
    }
  }
}

}  // namespace

asio::awaitable<NodeChangeState> load_node_change_state(RepositoryRef repository, StateRef state, NodeId node) {
  // Taken before `repository` is moved away, and held here until the read has finished.
  StateRepositoryRef reader = repository_states(repository);
  co_return co_await read_node_change_state(std::move(repository), *reader, std::move(state), node);
}

asio::awaitable<StateResult<void>> diff_states_at_paths(std::optional<RepoPath> path, RepositoryRef from_repository,
                                                        StateRef from_state, RepositoryRef to_repository,
                                                        StateRef to_state, DiffSink& sink, uint16_t filter_selection) {
  if (from_repository == nullptr || to_repository == nullptr || from_state == nullptr || to_state == nullptr) {
    co_return std::unexpected(state_error_from_message("Diff side without repository or state"));
  }
  if (!path) {
    // Just the node is set on these sides; the walk reads the root records itself by node id.
    NodeChangeState from = empty_change_side(std::move(from_repository), std::move(from_state));
    NodeChangeState to = empty_change_side(std::move(to_repository), std::move(to_state));
    from.node = kRootNode;
    to.node = kRootNode;
    co_return co_await diff_state_nodes(std::move(from), std::move(to), empty_repo_path(), sink, filter_selection);
  }
  VESK_CO_TRY(from_start, co_await resolve_start(std::move(from_repository), std::move(from_state), *path));
  VESK_CO_TRY(to_start, co_await resolve_start(std::move(to_repository), std::move(to_state), *path));
  NodeChangeState from = co_await load_node_change_state(from_start.repository, from_start.state, from_start.node);
  // Namesakes are looked for on the to side alone, the side whose marks say what was staged or
  // added.
  VESK_CO_TRY(namesakes, co_await namesakes_at(to_start));
  if (!namesakes.empty()) {
    std::vector<NodeChangeState> to;
    for (const NodeId id : namesakes) {
      // All of them are loaded from the one state in `to_start`, which `diff_state_namesakes`
      // relies on when it reads them through a single reader.
      NodeChangeState side = co_await load_node_change_state(to_start.repository, to_start.state, id);
      to.push_back(std::move(side));
    }
    co_return co_await diff_state_namesakes(std::move(from), std::move(to), *path, sink, filter_selection);
  }
  NodeChangeState to = co_await load_node_change_state(to_start.repository, to_start.state, to_start.node);
  co_return co_await diff_state_nodes(std::move(from), std::move(to), *path, sink, filter_selection);
}

asio::awaitable<StateResult<std::vector<NodeChange>>> collect_state_diff(RepositoryRef from_repository,
                                                                         StateRef from_state,
                                                                         RepositoryRef to_repository,
                                                                         StateRef to_state,
                                                                         std::optional<RepoPath> path,
                                                                         uint16_t filter_selection) {
  DiffSink sink = DiffSink::collecting();
  VESK_CO_TRY_VOID(co_await diff_states_at_paths(std::move(path), std::move(from_repository), std::move(from_state),
                                                 std::move(to_repository), std::move(to_state), sink,
                                                 filter_selection));
  std::vector<NodeChange> changes = sink.take_changes();
  // Matching comes before sorting because it reorders the list, and because a move is to be sorted
  // under its new path.
  match_moved_changes(changes);
  sort_changes_by_path(changes);
  co_return changes;
}

void match_moved_changes(std::vector<NodeChange>& changes) {
  std::vector<Waiting> additions;
  std::vector<Waiting> deletions;
  const base::Id16 none{};
  for (size_t i = 0; i < changes.size(); ++i) {
    NodeChange& change = changes[i];
    // A zero id identifies no file; without this test, unrelated changes lacking an id would pair
    // with one another.
    if (change.action == NodeChangeAction::Add && change.to.address.id != none) {
      if (auto j = take_waiting(deletions, change.to.address.id)) {
        pair_as_move(change, changes[*j]);
      } else {
        additions.push_back({i, change.to.address.id});
      }
    } else if (change.action == NodeChangeAction::Delete && change.from.address.id != none) {
      // One deletion pairs with one addition: of two additions with the same id the earlier is
      // taken, and the later goes on waiting or stays an addition.
      if (auto j = take_waiting(additions, change.from.address.id)) {
        pair_as_move(changes[*j], change);
      } else {
        deletions.push_back({i, change.from.address.id});
      }
    }
  }
  // Left until now because removing entries earlier would shift the indexes held in both waiting
  // lists.
  drop_emptied(changes);
}

asio::awaitable<StateResult<void>> diff_states_into_walker(RevisionDiffInputs inputs, std::optional<RepoPath> path,
                                                           WalkerSender sink) {
  DiffSink diff_sink = DiffSink::streaming(std::move(sink));
  // Both sides use the same repository. It is copied beforehand because the call below moves
  // `inputs.repository`, and the order in which arguments are evaluated is not fixed.
  RepositoryRef from_repository = inputs.repository;
  co_return co_await diff_states_at_paths(std::move(path), std::move(from_repository), std::move(inputs.source),
                                          std::move(inputs.repository), std::move(inputs.target), diff_sink,
                                          kStreamingDiffFilters);
}

}  // namespace vesk::revision

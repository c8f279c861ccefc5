/*
 * Reports the history of one file, newest change first, as one event per revision followed by the
 * metadata blobs that belong to it. file_history turns the request into a repository path and a
 * start state, and locate_file finds the file there or in older revisions, reporting the removal
 * on the way. report_found_revision then reports the change made in the found state, and
 * follow_chain follows the links in the file's metadata records to older changes. A Walk lent to
 * each step carries the repository, its states and the metadata sender. Node ids belong to one
 * state, so node and state must travel together.
 */
#include "revision/file/file_history.h"

#include <memory>
#include <utility>

#include "base/call_event.h"
#include "base/log/log.h"
#include "error_set/convert.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_resolution.h"
#include "revision/branch/remote_branch.h"
#include "revision/content/state_content_access.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/path/resolve.h"
#include "revision/repository/remote_connect.h"
#include "revision/repository/repository_metadata.h"
#include "revision/state/file_metadata_blocks.h"
#include "revision/state/link_records.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_header.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"
#include "revision/state/state_records_debug.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::FileHistoryError;
template <class T>
using HistoryResult = Result<T, FileHistoryError>;

constexpr std::string_view kFileHistoryTarget = "vesk_revision::file::history";
constexpr uint32_t kNodesPerBlock = 512;
constexpr uint16_t kActionFromEntry = 0xFFFF;
constexpr uint16_t kActionAdd = 1;
constexpr uint16_t kActionDelete = 2;
constexpr std::string_view kFileHistoryOpenState = "Failed to deserialize state";

// One call's fixed inputs.
struct Walk {
  RepositoryRef repository;
  StateRepositoryRef states;
  // Called for each non-empty metadata address of a reported revision or file; an error it returns
  // ends the history.
  FileMetadataSender send_metadata;
};

VeskAddress c_address(const base::Address& address) {
  VeskAddress out;
  std::memcpy(out.bytes, address.bytes.data(), sizeof out.bytes);
  return out;
}

VeskId c_id(const base::Id16& id) {
  VeskId out;
  std::memcpy(out.bytes, id.bytes.data(), sizeof out.bytes);
  return out;
}

asio::awaitable<HistoryResult<StateRef>> open_state(const Walk& walk, base::Address address) {
  auto opened = co_await deserialize_state(address, *walk.states);
  co_return forward<FileHistoryError>(std::move(opened), kFileHistoryOpenState);
}

// Records sit in blocks of 512 and the node id gives both positions: node 1300 is in block 2 (1300
// / 512) at record 276 (1300 - 1024).
asio::awaitable<HistoryResult<NodeFileMetadata>> file_metadata_of(const Walk& walk, StateRef state, NodeId node) {
  auto block = co_await get_file_metadata_block(std::move(state), *walk.states, node / kNodesPerBlock);
  VESK_CO_TRY(loaded, forward<FileHistoryError>(std::move(block), "Failed to deserialize metadata block"));
  co_return loaded->read_record(node % kNodesPerBlock);
}

asio::awaitable<HistoryResult<void>> send_metadata_blob(const Walk& walk, base::Address address) {
  // A zero address means that no metadata was stored, which is a success with nothing to send.
  if (is_zero_address(address)) co_return HistoryResult<void>{};
  auto blob = co_await load_metadata_blob(walk.states->objects(), address);
  VESK_CO_TRY(loaded, forward<FileHistoryError>(std::move(blob), "Failed to deserialize metadata"));
  co_return forward<FileHistoryError>(walk.send_metadata(loaded), "Failed to deserialize metadata");
}

struct EntryNode {
  std::string path;
  Node record;
  NodeFileMetadata metadata;
};

// Path, node and metadata record are all read from the same holder, because the id would mean
// another node, or none, in a different state.
asio::awaitable<HistoryResult<EntryNode>> entry_node(const Walk& walk, StateRef holder, NodeId node) {
  auto path = co_await node_path_in_state(holder, *walk.states, node);
  VESK_CO_TRY(path_text, forward<FileHistoryError>(std::move(path), "Invalid node"));
  auto read = co_await read_node_in_state(holder, *walk.states, node);
  VESK_CO_TRY(record, forward<FileHistoryError>(std::move(read), "Invalid node"));
  auto metadata = co_await file_metadata_of(walk, holder, node);
  VESK_CO_TRY(entry, std::move(metadata));
  co_return EntryNode{std::move(path_text), record, entry};
}

// With a null node the event still describes the revision, but its path is empty and its address
// and size stay zero.
void send_entry_event(const Walk& walk, const State& revision, const EntryNode* node, uint16_t action) {
  auto path = std::make_shared<const std::string>(node ? node->path : std::string());
  VeskFileHistoryEventData data{};
  data.path = VeskCString{path->c_str(), path->size()};
  data.repository = c_id(walk.repository->repository_id());
  data.revision = c_address(revision_state_address(revision));
  data.number = state_revision_number(revision);
  data.parent = c_address(state_parent(revision));
  data.merge_parent = c_address(state_merge_parent(revision));
  if (node) {
    data.address.address = c_address(node->record.address.address);
    data.address.id = c_id(node->record.address.id);
    data.size = node->record.size;
  }
  // Only actions 1 to 4 reach the caller as they are; other values are sent as 0.
  data.action = action >= 1 && action <= 4 ? action : 0;
  base::send_call_event_data(VESK_EVENT_FILE_HISTORY, data, std::move(path));
}

// Reports `revision`; the node (kNoNode for none) is read from `holder`, the state that has it
// (the revision itself, or for a removal the revision before it).
asio::awaitable<HistoryResult<void>> emit_file_history_entry(const Walk& walk, StateRef revision, StateRef holder,
                                                             NodeId node, uint16_t action) {
  std::optional<EntryNode> found;
  // The node is read in full before any event goes out, so an unreadable node gives an error and
  // not half an entry.
  if (node != kNoNode) {
    auto read = co_await entry_node(walk, holder, node);
    VESK_CO_TRY(entry, std::move(read));
    if (action == kActionFromEntry) action = entry.metadata.action[0];
    found = std::move(entry);
  } else if (action == kActionFromEntry) {
    action = kActionDelete;
  }
  // The event comes first, then the revision's metadata, then the file's. The sender gets no
  // revision with a blob, so this order is what ties the blobs to their event.
  send_entry_event(walk, *revision, found ? &*found : nullptr, action);
  auto revision_metadata = co_await send_metadata_blob(walk, state_metadata_address(*revision));
  VESK_CO_TRY_VOID(std::move(revision_metadata));
  if (found) {
    auto file_metadata = co_await send_metadata_blob(walk, found->metadata.metadata);
    VESK_CO_TRY_VOID(std::move(file_metadata));
  }
  co_return HistoryResult<void>{};
}

// Finds what `state` itself did to the node. The result is empty both when the state has no delta
// block and when its delta does not list the node, so callers can't tell these apart.
asio::awaitable<HistoryResult<std::optional<DeltaEntry>>> delta_entry_of(const Walk& walk, StateRef state,
                                                                         NodeId node, std::string_view context) {
  auto block = co_await load_delta_block(std::move(state), *walk.states);
  VESK_CO_TRY(bytes, forward<FileHistoryError>(std::move(block), context));
  if (!bytes) co_return std::optional<DeltaEntry>{};
  const std::vector<DeltaEntry> entries = decode_delta_entries(*bytes);
  const DeltaEntry* entry = find_delta_entry(entries, node);
  if (entry == nullptr) co_return std::optional<DeltaEntry>{};
  // Returned as a copy, since the pointer leads into the local vector.
  co_return *entry;
}

// Where a lookup found the file: the node and the state holding it.
struct Found {
  // The link carries its own state address, and that is the one report_found_revision and
  // follow_chain open.
  NodeLink link;
  StateRef state;
};

asio::awaitable<std::optional<NodeLink>> lookup(const Walk& walk, StateRef state, const RepoPath& path) {
  auto found = co_await find_node_link(std::move(state), *walk.states, path.text());
  // A lookup error is folded into "not found", so callers go on searching older revisions instead
  // of stopping.
  if (!found) co_return std::nullopt;
  co_return *found;
}

// Searches the first-parent line from `signature` for the last revision holding `path`; reports the
// revision after it, which removed the file.
asio::awaitable<HistoryResult<std::optional<Found>>> find_file_in_first_parents(const Walk& walk, StateRef newer,
                                                                                const RepoPath& path, uint32_t depth,
                                                                                base::Address signature) {
  // A depth of 0 means 10 revisions. Each revision opened without finding the file uses up one
  // step.
  uint32_t steps = depth == 0 ? 10 : depth;
  while (steps > 0 && !is_zero_address(signature)) {
    auto opened = co_await open_state(walk, signature);
    VESK_CO_TRY(older, std::move(opened));
    auto found = co_await lookup(walk, older, path);
    if (!found) {
      // `newer` stays one revision behind the search. If 9 and 8 lack the file and 7 has it,
      // `newer` is 8 when 7 is opened, so 8 is reported as the removal and 7 becomes the found
      // state.
      newer = older;
      signature = state_parent(*older);
      --steps;
      continue;
    }
    auto listed = co_await delta_entry_of(walk, newer, found->node, "Invalid node");
    VESK_CO_TRY(entry, std::move(listed));
    // The removed node exists only in the older state, so it is read from there. If the newer
    // delta does not list it, the removal is reported without a node, which leaves the path empty.
    NodeId reported = entry ? found->node : kNoNode;
    uint16_t action = entry ? entry->action : kActionDelete;
    auto emitted = co_await emit_file_history_entry(walk, newer, older, reported, action);
    VESK_CO_TRY_VOID(std::move(emitted));
    co_return Found{*found, older};
  }
  co_return std::optional<Found>{};
}

// The start's own change to the file, when its delta lists it; true when that change added it.
asio::awaitable<HistoryResult<bool>> report_found_revision(const Walk& walk, const Found& found) {
  auto opened = co_await open_state(walk, found.link.state_address);
  VESK_CO_TRY(state, std::move(opened));
  auto listed = co_await delta_entry_of(walk, state, found.link.node, "Deserialize delta block failed");
  VESK_CO_TRY(entry, std::move(listed));
  // The file is present but was not changed in this state, so nothing is sent and follow_chain
  // looks for the last change.
  if (!entry) co_return false;
  auto emitted = co_await emit_file_history_entry(walk, state, state, found.link.node, entry->action);
  VESK_CO_TRY_VOID(std::move(emitted));
  co_return entry->action == kActionAdd;
}

// Each metadata record names the previous change: its revision, the node id there and the action.
// The limit covers only these older changes, 100 for a length of 0. Events for a removal and for
// the found state are sent earlier and not counted, so a length of 1 can give three events.
asio::awaitable<HistoryResult<void>> follow_chain(const Walk& walk, const Found& found, uint32_t length) {
  auto opened = co_await open_state(walk, found.link.state_address);
  VESK_CO_TRY(current, std::move(opened));
  NodeId node = found.link.node;
  uint32_t remaining = length == 0 ? 100 : length;
  while (remaining > 0) {
    auto read = co_await file_metadata_of(walk, current, node);
    VESK_CO_TRY(entry, std::move(read));
    VESK_LOG_DEBUG(kFileHistoryTarget, "Revision {} -> {} node {} file metadata {}",
                   base::address32_to_hex_string(revision_state_address(*current)), state_revision_number(*current),
                   node, file_metadata_debug_text(entry));
    // No earlier revision is recorded. The history ends here as a success, even though no add was
    // seen.
    if (is_zero_address(entry.revision[0])) {
      VESK_LOG_DEBUG(kFileHistoryTarget, "Reached end of file history without ADD");
      co_return HistoryResult<void>{};
    }
    auto previous = co_await open_state(walk, entry.revision[0]);
    VESK_CO_TRY(older, std::move(previous));
    // The chain names the node's id in the older revision, which is where its record is read.
    auto emitted = co_await emit_file_history_entry(walk, older, older, entry.node[0], entry.action[0]);
    VESK_CO_TRY_VOID(std::move(emitted));
    // The file began with this change, so there is nothing older to follow.
    if (entry.action[0] == kActionAdd) co_return HistoryResult<void>{};
    // Node and state advance together, as the next record is read from both. `older` may be moved
    // only now, after the report has received its copies.
    node = entry.node[0];
    current = std::move(older);
    --remaining;
  }
  co_return HistoryResult<void>{};
}

// No connection and no such remote branch both give the zero address, which branch_latest takes as
// "no remote head" and answers with the local one.
asio::awaitable<base::Address> remote_latest(const RepositoryRef& repository, base::Id16 branch) {
  auto connection = co_await get_remote_connection(*repository);
  if (!connection) co_return base::Address{};
  auto head = co_await ensure_remote_branch_exists(std::move(*connection), repository->repository_id(), branch);
  co_return head ? *head : base::Address{};
}

asio::awaitable<base::Address> local_latest(const RepositoryRef& repository, base::Id16 branch) {
  auto head = co_await load_branch_head(repository, branch);
  co_return head ? *head : base::Address{};
}

// The newer of the two heads: the remote one only when its history, walked back by number, reaches
// the local one.
asio::awaitable<HistoryResult<base::Address>> newer_head(const Walk& walk, base::Address local, base::Address remote) {
  // Expects two different heads, as the loop compares only parents of the remote one. With local 5
  // and remote 8, the walk goes over 7 and 6, meets 5 as a parent and picks the remote.
  auto local_opened = co_await open_state(walk, local);
  VESK_CO_TRY(local_state, std::move(local_opened));
  auto remote_opened = co_await open_state(walk, remote);
  VESK_CO_TRY(remote_state, std::move(remote_opened));
  const uint64_t local_number = state_revision_number(*local_state);
  if (local_number > state_revision_number(*remote_state)) co_return local;
  StateRef current = remote_state;
  while (true) {
    const base::Address parent = state_parent(*current);
    if (parent == local) co_return remote;
    // A first revision ends the line without meeting the local head.
    if (is_zero_address(parent)) co_return local;
    auto parent_opened = co_await open_state(walk, parent);
    VESK_CO_TRY(parent_state, std::move(parent_opened));
    // Below the local number the local head can't turn up any more, so the lines have diverged. If
    // the remote line has another revision 5, the walk passes it, sees 4 and keeps the local head.
    if (state_revision_number(*parent_state) < local_number) co_return local;
    current = std::move(parent_state);
  }
}

asio::awaitable<HistoryResult<base::Id16>> default_branch(const RepositoryRef& repository) {
  auto loading = load_repository_metadata_record(repository);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(metadata, forward<FileHistoryError>(std::move(loaded), "Failed to load repository metadata"));
  co_return metadata.default_branch;
}

asio::awaitable<HistoryResult<base::Address>> branch_latest(const Walk& walk, const FileHistoryRequest& request,
                                                            base::Id16 branch) {
  // A zero id stands for no branch and is replaced by the repository's default one.
  if (branch == base::Id16{}) {
    auto fallback = co_await default_branch(walk.repository);
    VESK_CO_TRY(id, std::move(fallback));
    branch = id;
  }
  const base::Address remote = co_await remote_latest(walk.repository, branch);
  // Tested before local_latest, so it wins when both are set.
  if (request.remote_latest) co_return remote;
  const base::Address local = co_await local_latest(walk.repository, branch);
  if (request.local_latest || is_zero_address(remote) || remote == local) co_return local;
  auto newer = co_await newer_head(walk, local, remote);
  co_return newer;
}

// Picks the state to start from. A revision and a branch exclude each other, and a given revision
// is used as resolved, so the latest flags matter only without one.
asio::awaitable<HistoryResult<base::Address>> start_signature(const Walk& walk, const FileHistoryRequest& request) {
  if (request.revision && request.branch) co_return std::unexpected(new_file_history_error("Invalid options"));
  if (request.revision) {
    auto resolved = co_await resolve_revision(request.lookup, walk.repository, *request.revision);
    if (!resolved) {
      co_return std::unexpected(error_set::new_traced<FileHistoryError>(error_set::RevisionNotFound{*request.revision}));
    }
    co_return *resolved;
  }
  base::Id16 branch;
  if (request.branch) {
    auto resolved = co_await resolve_branch(walk.repository, *request.branch);
    if (!resolved) {
      co_return std::unexpected(error_set::new_traced<FileHistoryError>(error_set::BranchNotFound{*request.branch}));
    }
    branch = resolved->id;
  } else {
    auto anchor = co_await load_current_anchor(walk.repository);
    VESK_CO_TRY(current, forward<FileHistoryError>(std::move(anchor), "Failed to deserialize current revision anchor"));
    // Only the branch comes from the anchor. The walk starts at the latest revision of that
    // branch, which need not be the anchor's own address.
    branch = current.branch;
  }
  auto latest = co_await branch_latest(walk, request, branch);
  co_return latest;
}

// Tries the start itself, then the line of its first parent, then the line of its merge parent.
// The depth holds for each line on its own, so a depth of 0 can open up to 20 revisions in all.
asio::awaitable<HistoryResult<Found>> locate_file(const Walk& walk, StateRef start, const RepoPath& path,
                                                  const FileHistoryRequest& request) {
  auto direct = co_await lookup(walk, start, path);
  if (direct) co_return Found{*direct, start};
  auto first = co_await find_file_in_first_parents(walk, start, path, request.depth, state_parent(*start));
  VESK_CO_TRY(on_first_line, std::move(first));
  if (on_first_line) co_return *on_first_line;
  auto merged = co_await find_file_in_first_parents(walk, start, path, request.depth, state_merge_parent(*start));
  VESK_CO_TRY(on_merge_line, std::move(merged));
  if (on_merge_line) co_return *on_merge_line;
  co_return std::unexpected(error_set::new_traced<FileHistoryError>(error_set::FileNotFound{request.path}));
}

}  // namespace

error_set::Traced<FileHistoryError> new_file_history_error(std::string_view message) {
  return error_set::internal_from_text<FileHistoryError>(message);
}

asio::awaitable<FileHistoryResult> file_history(RepositoryRef repository, FileHistoryRequest request,
                                                FileMetadataSender send_metadata) {
  // The request's path is a file system path, so it can't be converted without the working tree's
  // root.
  auto root = working_tree_path(*repository);
  if (!root) {
    co_return std::unexpected(error_set::new_traced<FileHistoryError>(
        error_set::InvalidArguments{"repository context has no working-tree path"}));
  }
  auto converted = repo_path_from_fs_path(root->string(), request.path);
  VESK_CO_TRY(path, forward<FileHistoryError>(std::move(converted), "resolving user path"));
  // Lives in this coroutine until the end, which lets the helpers take it by reference across
  // their awaits.
  Walk walk{repository, repository_states(repository), std::move(send_metadata)};
  auto chosen = co_await start_signature(walk, request);
  VESK_CO_TRY(start_address, std::move(chosen));
  auto opened = co_await open_state(walk, start_address);
  VESK_CO_TRY(start, std::move(opened));
  auto located = co_await locate_file(walk, start, path, request);
  VESK_CO_TRY(found, std::move(located));
  auto reported = co_await report_found_revision(walk, found);
  VESK_CO_TRY(added, std::move(reported));
  // The found state added the file, so following the chain would find nothing older.
  if (added) co_return FileHistoryResult{};
  auto chained = co_await follow_chain(walk, found, request.length);
  co_return chained;
}

}  // namespace vesk::revision

#include "revision/scan/working_tree_scan.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/runtime/blocking.h"
#include "base/runtime/blocking_each.h"
#include "base/runtime/join_set.h"
#include "base/runtime/semaphore.h"
#include "error_set/convert.h"
#include "revision/diff/diff_filter.h"
#include "revision/diff/subtree_reports.h"
#include "revision/scan/directory_scan.h"
#include "revision/scan/scan_add.h"
#include "revision/scan/scan_node_ref.h"
#include "revision/scan/tree_preload.h"
#include "revision/scan/vanished_additions.h"
#include "revision/scan/working_file.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/node_marks.h"
#include "revision/state/state_links.h"
#include "revision/util/join_failure.h"

namespace vesk::revision {
namespace {

using error_set::StateError;

// The most directories of one scan whose listed entries are held at once: enough listings ahead to
// keep every worker comparing, few enough that a tree of a million files holds a few thousand
// entries rather than all of them.
constexpr size_t kListedDirectoriesAtOnce = 32;
// The most directories of one scan held open for their subdirectories at once: well below the
// descriptors a process may have, and more than a walk of a wide or deep tree keeps waiting.
constexpr int kHeldDirectoriesAtOnce = 128;
// The most subdirectories of one directory listed ahead in one round, and the most of them one
// blocking job lists: a round of a wide directory is listed by a few threads side by side.
constexpr size_t kListedAheadAtOnce = 16;
constexpr size_t kListedAheadPerJob = 8;

bool has_file_or_link(const Node& record) { return (record.flags & (node_flags::File | node_flags::Link)) != 0; }

// The side `path` names in `handles`: the node the lookup finds, in the repository and state that
// hold it. A lookup that fails leaves the side without a node there.
asio::awaitable<StateResult<ScanSide>> side_at_path(const ScanHandles& handles, const RepoPath& path) {
  auto found = co_await find_node_link(handles.state, *handles.states, path.text());
  NodeRef ref{-1, handles.repository->repository_id(), revision_state_address(*handles.state)};
  if (found) ref = node_ref_of(*found);
  VESK_CO_TRY(resolved, co_await resolve_scan_node_ref(ref, handles));
  co_return ScanSide{std::move(resolved), path, ref.node == -1 ? kNoNode : NodeId(ref.node)};
}

asio::awaitable<std::optional<Node>> read_present_node(const ScanSide& side) {
  if (!is_chain_node(side.node)) co_return std::nullopt;
  auto record = co_await read_node_in_state(side.handles.state, *side.handles.states, side.node);
  if (!record) co_return std::nullopt;
  co_return *record;
}

ScanResult result_of(DiffSink& sink, const ScanCounters& counters) {
  return ScanResult{sink.take_changes(), counters};
}

}  // namespace

std::optional<WalkLocation> walk_location_of(ScanContext& context) {
  const std::optional<std::filesystem::path>& root = context.side1.handles.repository->working_tree_root();
  if (!root) return std::nullopt;
  // A path opened by its name in the held directory it lies in needs no full path; a message builds
  // the full one.
  const std::string_view name = file_name_of_path(context.working_path);
  std::filesystem::path full = context.parent_directory ? std::filesystem::path() : join_to_fs_path(context.working_path, *root);
  return WalkLocation{std::move(full), std::move(context.parent_directory), std::string(name)};
}

PathStatus stat_and_let_go(WalkLocation& location, const std::shared_ptr<DirectoryHolds>& holds) {
  PathStatus found = stat_location(location, holds);
  location.parent.reset();
  return found;
}

namespace {

// Nothing on disk at the working path: side 1's node, when it has one, is reported deleted with
// everything below it.
asio::awaitable<StateResult<ScanResult>> scan_missing_path(const ScanContext& context) {
  const ScanSide& side1 = context.side1;
  if (!is_chain_node(side1.node)) co_return ScanResult{};
  VESK_CO_TRY(record, co_await read_node_in_state(side1.handles.state, *side1.handles.states, side1.node));
  if (context.track_dirty & kTrackDirty) {
    VESK_CO_TRY_VOID(co_await set_node_dirty_flags(side1.handles.state, *side1.handles.states, side1.node,
                                                   node_flags::DirtyDelete, true));
  }
  NodeChangeState from{side1.handles.repository, side1.handles.state, record.address, side1.node, record.flags};
  NodeChangeState to = empty_change_side(side1.handles.repository, side1.handles.state);
  DiffSink sink = DiffSink::collecting();
  const std::optional<RepoPath> no_from_path;
  VESK_CO_TRY_VOID(co_await report_subtree_changes(no_from_path, std::move(from), std::move(to),
                                                   context.working_path, sink, context.filter_selection,
                                                   NodeChangeAction::Delete));
  co_return result_of(sink, ScanCounters{});
}

// A regular file at the working path, compared with its nodes.
asio::awaitable<StateResult<ScanResult>> scan_file_path(const ScanContext& context, const FileStatus& status) {
  const ScanSide& side1 = context.side1;
  std::optional<Node> record1 = co_await read_present_node(side1);
  std::optional<Node> record2 = co_await read_present_node(context.side2);
  DiffSink sink = DiffSink::collecting();
  ScanCounters counters;
  const bool tracking = context.track_dirty & kTrackDirty;
  if (tracking && is_chain_node(side1.node) && !is_chain_node(context.side2.node) && record1 &&
      (record1->flags & node_flags::File)) {
    VESK_CO_TRY_VOID(co_await refresh_added_file(side1.handles, context.working_path, sink, counters, *record1,
                                                 side1.node, context.filter_selection));
    co_return result_of(sink, counters);
  }
  VESK_CO_TRY(check, co_await check_working_file(record1, record2, side1.handles.repository, status.metadata,
                                                 context.working_path));
  const ScanEntryContext entry{record1, std::nullopt, side1.handles, side1.node, context.track_dirty};
  VESK_CO_TRY_VOID(co_await scan_add_entry(entry, context.working_path, nullptr, sink, counters,
                                           context.filter_selection, check.outcome, false));
  co_return result_of(sink, counters);
}

// Waits for every task still in the set; the first failure among them, if any.
asio::awaitable<std::optional<error_set::Traced<StateError>>> drain_tasks(ScanTasks& tasks) {
  std::optional<error_set::Traced<StateError>> failure;
  while (auto outcome = co_await tasks.join_next()) {
    if (failure) continue;
    if (!*outcome) {
      failure = error_set::trace_error_with_message<StateError>(join_failure_of(outcome->error()), "Task failure");
    } else if (!**outcome) {
      failure = std::move(**outcome).error();
    }
  }
  co_return failure;
}

// Both sides name the same node of the same state (a status without staged changes there): one
// listing of its children serves both.
bool same_node(const ScanSide& side1, const ScanSide& side2) {
  return side1.handles.state == side2.handles.state && side1.node == side2.node;
}

// Whether side 2's listing of the directory is side 1's: both sides name the same plain directory
// node at the same path in two states of one repository (a staged state and the revision it derives
// from), with the same first child, and every block that holds a child of side 1 (those a listing
// leaves out too) holds the same nodes in both states, or nodes alike but for the marks of the working
// tree (`node_blocks_alike_at_hand`). The directory's own record may differ in its marks alone.
asio::awaitable<bool> blocks_shared(const ScanSide& side1, const ScanSide& side2) {
  if (side1.handles.repository != side2.handles.repository || side1.node == kNoNode || side1.node != side2.node ||
      side1.path != side2.path) {
    co_return false;
  }
  const State& state1 = *side1.handles.state;
  const State& state2 = *side2.handles.state;
  auto record1 = co_await read_node_in_state(side1.handles.state, *side1.handles.states, side1.node);
  if (!record1 || has_file_or_link(*record1)) co_return false;
  if (!node_blocks_alike_at_hand(state1, state2, node_block_of(side1.node))) {
    auto record2 = co_await read_node_in_state(side2.handles.state, *side2.handles.states, side2.node);
    if (!record2 || !lists_children_alike(*record1, *record2)) co_return false;
  }
  const uint64_t limit = parent_walk_limit(state1);
  uint64_t steps = 0;
  NodeBlockRef block;
  uint64_t number = 0;
  for (NodeId id = record1->child; is_chain_node(id);) {
    if (++steps > limit) co_return false;
    if (!block || number != node_block_of(id)) {
      number = node_block_of(id);
      if (!node_blocks_alike_at_hand(state1, state2, number)) co_return false;
      auto loaded = co_await get_node_block(side1.handles.state, *side1.handles.states, number);
      if (!loaded) co_return false;
      block = std::move(*loaded);
    }
    id = block->read_node(node_slot_of(id)).sibling;
  }
  co_return true;
}

// A directory at the working path: its entries against both sides' children, then the removal of
// the side-1 additions whose files vanished, once everything below has been scanned.
asio::awaitable<StateResult<ScanResult>> scan_directory_path(const ScanContext& context, DirectoryStatus directory,
                                                             base::SemaphorePermit listing_slot) {
  VESK_CO_TRY(index1, co_await build_child_index(context.side1));
  sort_entries_by_name_hash(index1.entries);
  ChildIndex index2{context.side2.handles, {}};
  const bool same = same_node(context.side1, context.side2);
  bool shared = false;
  if (!same) shared = co_await blocks_shared(context.side1, context.side2);
  if (same || shared) {
    index2.entries = index1.entries;
  } else {
    VESK_CO_TRY(built2, co_await build_child_index(context.side2));
    index2 = std::move(built2);
    sort_entries_by_name_hash(index2.entries);
  }
  std::vector<uint8_t> seen(index1.entries.size(), 0);
  ScanTasks tasks;
  std::vector<NodeId> discard_nodes;
  DiffSink changes = DiffSink::collecting();
  ScanCounters counters;

  auto scanned = co_await scan_directory(context, std::move(directory.entries),
                                         DirectoryScanState{index1, index2, seen, tasks, changes, counters,
                                                            discard_nodes, listing_slot, directory.held, shared});
  // The scan joined its tasks unless it failed; the calls skipped here would each take a frame.
  std::optional<error_set::Traced<StateError>> task_failure;
  if (!tasks.empty()) task_failure = co_await drain_tasks(tasks);
  if (!scanned) co_return std::unexpected(std::move(scanned).error());
  if (task_failure) co_return std::unexpected(std::move(*task_failure));

  if (!discard_nodes.empty()) {
    VESK_CO_TRY_VOID(co_await discard_vanished_additions(context.side1.handles, std::move(discard_nodes)));
  }
  co_return result_of(changes, counters);
}

// Whether side 1 holds, at the working path, a file node that is not staged for deletion: a scan of
// that path alone then settles a directory in its place as the scan of the parent would.
bool is_present_file_node(const std::optional<Node>& record) {
  return record && (record->flags & node_flags::File) && !has_all(record->flags, node_flags::StagedDelete);
}

// A scan of one path whose side-1 node is the file `record`: a directory found there is reported as
// the file's deletion and the directory's addition, with everything in it added and no node made
// for it, as the scan of the parent reports it; anything else is scanned as usual.
asio::awaitable<StateResult<ScanResult>> scan_path_of_file_node(ScanContext context, Node record) {
  std::optional<WalkLocation> location = walk_location_of(context);
  if (!location) co_return co_await scan_working_tree(std::move(context));
  auto stat_here = [&location, &holds = context.directory_holds] { return stat_and_let_go(*location, holds); };
  PathStatus status = co_await base::run_blocking_behind(stat_here);
  const bool directory = std::holds_alternative<DirectoryStatus>(status);
  context.listed_ahead = std::make_shared<ListedAhead>(ListedAhead{std::move(status), base::SemaphorePermit()});
  if (!directory) co_return co_await scan_working_tree(std::move(context));

  DiffSink sink = DiffSink::collecting();
  ScanCounters counters;
  const ScanSide& side1 = context.side1;
  const ScanEntryContext entry{record, std::nullopt, side1.handles, side1.node, context.track_dirty};
  VESK_CO_TRY_VOID(co_await scan_add_entry(entry, context.working_path, nullptr, sink, counters,
                                           context.filter_selection, EntryOutcome::NoLongerFile, true));
  ScanResult result = result_of(sink, counters);
  ScanContext contents = std::move(context);
  contents.side1 = ScanSide{contents.side1.handles, empty_repo_path(), kNoNode};
  contents.side2 = ScanSide{contents.side2.handles, empty_repo_path(), kNoNode};
  contents.track_dirty = uint8_t(contents.track_dirty & ~kTrackDirty);
  VESK_CO_TRY(below, co_await scan_working_tree(std::move(contents)));
  std::move(below.changes.begin(), below.changes.end(), std::back_inserter(result.changes));
  result.counters.add(below.counters);
  co_return result;
}

}  // namespace

asio::awaitable<StateResult<ScanResult>> scan_filesystem_deltas(std::optional<RepoPath> path,
                                                                RepositoryRef repository1, StateRef state1,
                                                                RepositoryRef repository2, StateRef state2,
                                                                LinkedEntries linked_entries,
                                                                uint16_t filter_selection, uint8_t track_dirty) {
  ScanHandles handles1 = make_scan_handles(std::move(repository1), std::move(state1));
  ScanHandles handles2 = make_scan_handles(std::move(repository2), std::move(state2));
  VESK_CO_TRY(link_paths, co_await collect_link_paths(handles2));
  if (linked_entries == nullptr) linked_entries = std::make_shared<const std::vector<LinkedEntry>>();

  ScanContext context;
  context.linked_entries = std::move(linked_entries);
  context.link_paths = std::make_shared<const std::vector<std::string>>(std::move(link_paths));
  context.filter_selection = filter_selection;
  context.track_dirty = track_dirty;
  context.listing_slots = std::make_shared<base::Semaphore>(kListedDirectoriesAtOnce);
  context.directory_holds = std::make_shared<DirectoryHolds>(kHeldDirectoriesAtOnce);
  if (!path) {
    TreePreload preload(handles1, handles2);
    context.mtimes_loaded = preload.mtimes_loaded();
    context.side1 = ScanSide{std::move(handles1), empty_repo_path(), kRootNode};
    context.side2 = ScanSide{std::move(handles2), empty_repo_path(), kRootNode};
    auto scanned = co_await scan_working_tree(std::move(context));
    co_await preload.finish();
    co_return scanned;
  }
  if (excluded_by_filters(*handles1.repository, *path, true, filter_selection)) co_return ScanResult{};
  VESK_CO_TRY(side1, co_await side_at_path(handles1, *path));
  VESK_CO_TRY(side2, co_await side_at_path(handles2, *path));
  context.side1 = std::move(side1);
  context.side2 = std::move(side2);
  context.working_path = std::move(*path);
  const std::optional<Node> record1 = co_await read_present_node(context.side1);
  if (is_present_file_node(record1)) co_return co_await scan_path_of_file_node(std::move(context), *record1);
  co_return co_await scan_working_tree(std::move(context));
}

asio::awaitable<size_t> list_subdirectories_ahead(std::span<ScanContext> contexts) {
  if (contexts.size() < 2) co_return 0;
  const std::shared_ptr<base::Semaphore> slots = contexts.front().listing_slots;
  const size_t most = std::min(contexts.size(), kListedAheadAtOnce);
  std::vector<base::SemaphorePermit> permits;
  if (slots) {
    // Nothing of this directory's is held while it waits: the subdirectories of earlier rounds
    // have their tasks, which give their slots back.
    base::SemaphorePermit first = co_await slots->acquire(1);
    permits.push_back(std::move(first));
    while (permits.size() < most) {
      std::optional<base::SemaphorePermit> more = slots->try_acquire(1);
      if (!more) break;
      permits.push_back(std::move(*more));
    }
  }
  const size_t wanted = slots ? permits.size() : most;
  std::vector<WalkLocation> locations;
  locations.reserve(wanted);
  for (ScanContext& context : contexts.first(wanted)) {
    std::optional<WalkLocation> location = walk_location_of(context);
    if (!location) break;
    locations.push_back(std::move(*location));
  }
  const size_t count = locations.size();
  std::vector<PathStatus> statuses(count);
  const std::shared_ptr<DirectoryHolds> holds = contexts.front().directory_holds;
  std::vector<std::function<void()>> jobs;
  for (size_t first = 0; first < count; first += kListedAheadPerJob) {
    const size_t end = std::min(count, first + kListedAheadPerJob);
    jobs.emplace_back([&locations, &statuses, &holds, first, end] {
      for (size_t at = first; at < end; ++at) statuses[at] = stat_and_let_go(locations[at], holds);
    });
  }
  co_await base::run_blocking_each_behind(std::move(jobs));
  for (size_t at = 0; at < count; ++at) {
    base::SemaphorePermit slot = slots ? std::move(permits[at]) : base::SemaphorePermit();
    contexts[at].listed_ahead = std::make_shared<ListedAhead>(ListedAhead{std::move(statuses[at]), std::move(slot)});
  }
  co_return count;
}

asio::awaitable<StateResult<ScanResult>> scan_working_tree(ScanContext context) {
  const std::optional<std::filesystem::path>& root = context.side1.handles.repository->working_tree_root();
  if (!root) {
    auto missing = working_tree_path(*context.side1.handles.repository);
    co_return std::unexpected(forward<StateError>(std::move(missing), "scanning the working tree").error());
  }
  base::SemaphorePermit listing_slot;
  PathStatus status;
  if (context.listed_ahead) {
    status = std::move(context.listed_ahead->status);
    listing_slot = std::move(context.listed_ahead->slot);
    context.listed_ahead.reset();
  } else {
    WalkLocation location = *walk_location_of(context);
    auto stat_here = [&location, &holds = context.directory_holds] { return stat_and_let_go(location, holds); };
    if (context.listing_slots) listing_slot = co_await context.listing_slots->acquire(1);
    // Listed behind the other blocking jobs: the listings ahead keep the workers busy, while a
    // changed file's reads and its time record are each a step its directory waits for, in order.
    status = co_await base::run_blocking_behind(stat_here);
  }

  const bool tracking = context.track_dirty & kTrackDirty;
  if (auto* directory = std::get_if<DirectoryStatus>(&status)) {
    context.ancestry = context.ancestry.entered(directory->metadata);
    if (tracking && context.side1.node == kNoNode && !context.working_path.is_root()) {
      VESK_CO_TRY(node, co_await ensure_directory_nodes(context.side1.handles, context.working_path.text()));
      context.side1.node = node;
    }
    co_return co_await scan_directory_path(context, std::move(*directory), std::move(listing_slot));
  }
  listing_slot = base::SemaphorePermit();
  if (auto* failed = std::get_if<FailedStatus>(&status)) {
    // A directory that holds nothing tracked is taken for empty, as a directory that cannot be read
    // has nothing to report; where something is tracked, an empty listing would report it deleted.
    if (!is_chain_node(context.side1.node) && !is_chain_node(context.side2.node)) co_return ScanResult{};
    co_return std::unexpected(error_set::trace_error_with_message<StateError>(
        failed->error.code, fmt::format("Failed to read the working-tree directory {}",
                                        join_to_fs_path(context.working_path, *root).native())));
  }
  if (auto* file = std::get_if<FileStatus>(&status)) {
    const auto parent = parent_text_of_path(context.working_path);
    if (tracking && !is_chain_node(context.side1.node) && parent) {
      VESK_CO_TRY_VOID(co_await ensure_directory_nodes(context.side1.handles, *parent));
    }
    co_return co_await scan_file_path(context, *file);
  }
  co_return co_await scan_missing_path(context);
}

asio::awaitable<StateResult<std::vector<std::string>>> collect_link_paths(const ScanHandles& side) {
  VESK_CO_TRY(links, co_await load_link_list(side.state, *side.states));
  std::vector<std::string> paths;
  paths.reserve(links.size());
  for (const LinkEntry& link : links) {
    VESK_CO_TRY(text, co_await node_path_in_state(side.state, *side.states, link.local_node));
    paths.push_back(std::move(text));
  }
  co_return paths;
}

asio::awaitable<StateResult<ChildIndex>> build_child_index(const ScanSide& side) {
  ChildIndex index{side.handles, {}};
  if (side.node == kNoNode) co_return index;
  VESK_CO_TRY(record, co_await read_node_in_state(side.handles.state, *side.handles.states, side.node));
  if (has_file_or_link(record)) {
    index.entries.push_back(NodeEntry{record.name_hash, side.node});
    co_return index;
  }
  VESK_CO_TRY(children, co_await list_node_entries(side.handles.state, *side.handles.states, side.node, false, true));
  index.entries = std::move(children.entries);
  co_return index;
}

}  // namespace vesk::revision

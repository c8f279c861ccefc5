/*
 * Works out which stored addresses a target state needs beyond a base state and returns them as
 * one sorted list without duplicates. Root objects and node blocks are compared as sorted lists,
 * file-metadata blocks by their position, and files by walking both trees from the root side by
 * side. The parts run as separate tasks that share one set of store references, and the final call
 * joins them in a fixed order because some results feed further tasks. A part that fails is
 * replaced by an empty list while its error is kept, so a list from here means nothing until that
 * error has been checked at the end.
 */
#include "revision/collect/collect_state_fragments.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <source_location>
#include <utility>

#include "base/log/log.h"
#include "base/runtime/join_set.h"
#include "base/runtime/spawn.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/collect/context_objects.h"
#include "revision/collect/state_tasks.h"
#include "revision/content/state_content_access.h"
#include "revision/node/node_flags.h"
#include "revision/node/node_id.h"
#include "revision/state/fragment_sources.h"
#include "revision/state/fragment_tasks.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/state_helpers.h"
#include "revision/util/join_failure.h"

namespace vesk::revision {
namespace {

using Addresses = std::vector<base::AddressWithId>;

constexpr std::string_view kCollectTarget = "vesk_revision::state";

// The elements of `from` that `minus` does not cancel, each element of `minus` cancelling one equal
// element of `from`; both are sorted first, and so is the result.
Addresses sorted_difference(Addresses from, Addresses minus) {
  // `std::set_difference` needs both ranges in order, hence the two sorts on the function's own
  // copies. Repeats are counted, not collapsed: {A, A, B} minus {A} leaves {A, B}.
  std::sort(from.begin(), from.end());
  std::sort(minus.begin(), minus.end());
  Addresses out;
  out.reserve(from.size());
  std::set_difference(from.begin(), from.end(), minus.begin(), minus.end(), std::back_inserter(out));
  return out;
}

Addresses sorted(Addresses list) {
  std::sort(list.begin(), list.end());
  return list;
}

// `run_state_tasks`, sorted.
asio::awaitable<StateResult<Addresses>> expanded_sorted(RepositoryObjectsRef objects, Addresses items,
                                                        bool fragment_filter) {
  // A failed expansion returns here, before the sort, with its error unchanged.
  VESK_CO_TRY(expanded, co_await run_state_tasks(std::move(objects), std::move(items), fragment_filter));
  co_return sorted(std::move(expanded));
}

// The state's own objects (header, tree, lists, metadata, links), expanded and sorted.
asio::awaitable<StateResult<Addresses>> state_root_fragments(StateRef state, StateRepositoryRef states,
                                                             RepositoryObjectsRef objects, bool fragment_filter) {
  VESK_CO_TRY(roots, co_await state_root_addresses(std::move(state), *states));
  co_return co_await expanded_sorted(std::move(objects), std::move(roots), fragment_filter);
}

// `more` must be a different vector from `out`, because inserting a vector's own range into itself
// is undefined.
void append(Addresses& out, const Addresses& more) { out.insert(out.end(), more.begin(), more.end()); }

// Finds the name data that belongs to the given node blocks and expands it. The blocks are read
// one after another, and the first failed read ends the function before anything is expanded.
asio::awaitable<StateResult<Addresses>> name_data_fragments(StateRepositoryRef states, RepositoryObjectsRef objects,
                                                            Addresses blocks, bool fragment_filter) {
  Addresses names;
  for (const base::AddressWithId& block : blocks) {
    auto reading = read_node_block_name_data_address(*states, block.address);
    VESK_CO_TRY(address, co_await std::move(reading));
    // A zero address means there is no name data to fetch for this block, so three blocks of which
    // one reports zero give two items to expand.
    if (address != base::Address{}) names.push_back(base::address_with_zero_id(address));
  }
  co_return co_await expanded_sorted(std::move(objects), std::move(names), fragment_filter);
}

// The blobs a changed file-metadata block newly names, with what they refer to, expanded.
asio::awaitable<StateResult<Addresses>> file_metadata_blob_fragments(StateRef target, StateRepositoryRef states,
                                                                     RepositoryObjectsRef objects, uint64_t block,
                                                                     base::Address target_block,
                                                                     std::optional<base::Address> base_block,
                                                                     bool fragment_filter) {
  auto listing = file_metadata_blob_addresses(std::move(target), std::move(states), block, target_block, base_block);
  VESK_CO_TRY(addresses, co_await std::move(listing));
  co_return co_await expanded_sorted(std::move(objects), std::move(addresses), fragment_filter);
}

// The block lists of one state, as tasks of their own: each owns what it reads.
asio::awaitable<StateResult<Addresses>> node_block_list(StateRef state, StateRepositoryRef states) {
  co_return co_await node_block_addresses(std::move(state), *states);
}

asio::awaitable<StateResult<Addresses>> file_metadata_block_list(StateRef state, StateRepositoryRef states) {
  co_return co_await file_metadata_block_addresses(std::move(state), *states);
}

// Keeps the first failure of the collection; a failed part contributes nothing and the others go on,
// so that every task started is still awaited before the call returns.
class FirstError {
 public:
  // Unwraps a joined task, which can fail on two levels: the outer error says that the task itself
  // did not finish normally, the inner one that it finished with a failed result. `loc` is a
  // default argument and so is evaluated at the call, which makes the trace point to the join and
  // not to this class.
  Addresses take(std::expected<StateResult<Addresses>, base::JoinError> finished,
                 std::source_location loc = std::source_location::current()) {
    if (!finished) {
      keep(error_set::trace_error_with_message<error_set::StateError>(join_failure_of(finished.error()),
                                                                      "Task failure", loc));
      return {};
    }
    return take(std::move(*finished));
  }
  // A good list passes through even when an error is already held, so a caller cannot tell from
  // the returned list whether something failed; an empty list may be a real result or a failure.
  Addresses take(StateResult<Addresses> result) {
    if (result) return std::move(*result);
    keep(std::move(result.error()));
    return {};
  }
  // Returned by reference so that the caller can test it and then move the error out as its last
  // step.
  std::optional<error_set::Traced<error_set::StateError>>& error() { return error_; }

 private:
  // First means first handed to `take`, not first in time. If the base block list and the base
  // roots both fail, the block list's error is kept, since `collect_state_fragments` joins it
  // earlier.
  void keep(error_set::Traced<error_set::StateError> error) {
    if (!error_) error_ = std::move(error);
  }
  std::optional<error_set::Traced<error_set::StateError>> error_;
};

// What every task of one collection shares.
struct CollectionSources {
  // Passed by value into the directory walks, so that each task holds its own references and does
  // not depend on the frame that started it.
  StateRepositoryRef states;
  RepositoryObjectsRef objects;
  // Handed on to `run_state_tasks`; the comparisons in this code do not look at it.
  bool fragment_filter = false;
};

// The changed file-metadata blocks (compared by position), and one task per changed block for the
// blobs it newly names; the tasks go into `blobs`.
Addresses changed_file_metadata_blocks(const StateRef& target, const CollectionSources& sources,
                                       const Addresses& base_blocks, const Addresses& target_blocks,
                                       base::JoinSet<StateResult<Addresses>>& blobs) {
  // Both lists must still be in block order, because the index is also the block number given to
  // the blob task; sorting them first would pair unrelated blocks. With base {A, B} and target {A,
  // C, D}, position 0 is skipped, position 1 is compared against B, and position 2 has no base
  // block. Base positions past the end of the target list are ignored.
  Addresses changed;
  for (size_t i = 0; i < target_blocks.size(); ++i) {
    const base::AddressWithId& block = target_blocks[i];
    // A zero address marks a position without a block: there is nothing to collect, even if the
    // base has a block there.
    if (block.address == base::Address{}) continue;
    const bool in_base = i < base_blocks.size();
    if (in_base && base_blocks[i] == block) continue;
    changed.push_back(block);
    // Stays empty when the base list is too short for this position. A zero address stored in the
    // base list is passed on as zero, which is a different case.
    std::optional<base::Address> base_block;
    if (in_base) base_block = base_blocks[i].address;
    blobs.spawn(file_metadata_blob_fragments(target, sources.states, sources.objects, i, block.address, base_block,
                                             sources.fragment_filter));
  }
  return changed;
}

asio::awaitable<StateResult<Addresses>> expand_files(RepositoryObjectsRef objects, Addresses files,
                                                     bool fragment_filter) {
  // Takes the list by value because it runs as a task of its own while the walk that built the
  // list goes on.
  co_return co_await run_state_tasks(std::move(objects), std::move(files), fragment_filter);
}

// One directory pair: the changed files below the target node are expanded in one task, and each
// changed directory or link is walked by a task of its own.
asio::awaitable<StateResult<Addresses>> walk_changed_files(StateRef base, NodeId base_node, StateRef target,
                                                           NodeId target_node, CollectionSources sources) {
  // Refers to the `sources` copy in this coroutine's own frame, so it stays valid across the
  // suspensions below.
  const StateRepositoryRef& states = sources.states;
  std::vector<NodeEntry> base_entries;
  // `kNoNode` says that the directory has no counterpart in the base. The base entries then stay
  // empty, no entry finds a match, and the whole subtree is collected as new.
  if (base_node != kNoNode) {
    auto listing = list_node_entries(base, *states, base_node, false, false);
    VESK_CO_TRY(listed, co_await std::move(listing));
    base_entries = std::move(listed.entries);
  }
  auto listing = list_node_entries(target, *states, target_node, false, false);
  VESK_CO_TRY(target_entries, co_await std::move(listing));
  Addresses files;
  base::JoinSet<StateResult<Addresses>> below;
  for (const NodeEntry& entry : target_entries.entries) {
    auto reading = read_node_in_state(target, *states, entry.id);
    VESK_CO_TRY(node, co_await std::move(reading));
    // Entries are paired by name hash, not by node id or position, so an entry whose hash is
    // absent from the base is treated as new. The search is linear for each target entry.
    auto match = std::find_if(base_entries.begin(), base_entries.end(),
                              [&entry](const NodeEntry& candidate) { return candidate.name_hash == entry.name_hash; });
    NodeId base_child = kNoNode;
    // An id of 0 or `kNoNode` counts as no match, which leaves `base_child` at `kNoNode` and skips
    // the address comparison.
    if (match != base_entries.end() && match->id != 0 && match->id != kNoNode) {
      base_child = match->id;
      auto base_reading = read_node_in_state(base, *states, base_child);
      VESK_CO_TRY(base_record, co_await std::move(base_reading));
      // Equal addresses end the descent: nothing below an unchanged directory is listed or read,
      // which keeps the walk proportional to what changed.
      if (base_record.address == node.address) continue;
    }
    if ((node.flags & node_flags::File) != 0) {
      // Files are gathered here and expanded together, so a directory with 50 changed files starts
      // one expansion task, not 50.
      files.push_back(node.address);
    } else {
      // A directory or link adds no address of its own; it contributes what the walk below it
      // finds. The recursion passes `base_child`, which is `kNoNode` for a new directory.
      below.spawn(walk_changed_files(base, base_child, target, entry.id, sources));
    }
  }
  if (!files.empty()) below.spawn(expand_files(sources.objects, std::move(files), sources.fragment_filter));
  // Every task started is awaited, also after a failure: the first one (a task that ended
  // abnormally keeps its join error as the cause of "Task failure") is the step's result.
  FirstError failure;
  // Filled as tasks are joined, so it is unsorted and may repeat an address, for instance when two
  // directories hold files with the same content.
  Addresses out;
  while (auto finished = co_await below.join_next()) append(out, failure.take(std::move(*finished)));
  if (failure.error()) co_return std::unexpected(std::move(*failure.error()));
  co_return out;
}

// The metadata of the working copy's branch, when it can be found; nothing otherwise.
asio::awaitable<StateResult<Addresses>> current_branch_metadata(const RepositoryRef& repository,
                                                                const CollectionSources& sources) {
  auto anchor = co_await load_current_anchor(repository);
  // A missing anchor or an address that cannot be resolved gives an empty success, so neither
  // fails the collection. An error from the expansion further down is still reported.
  if (!anchor) co_return Addresses{};
  auto address = co_await resolve_branch_metadata_address(repository, anchor->branch);
  if (!address || *address == base::Address{}) co_return Addresses{};
  // There is no comparison with the base here, so the branch metadata is listed even when both
  // states are the same.
  Addresses items{base::address_with_zero_id(*address)};
  auto expanding = run_state_tasks(sources.objects, std::move(items), sources.fragment_filter);
  co_return co_await std::move(expanding);
}

}  // namespace

// Starts the paired walk at both roots. The result comes back as the walk leaves it, neither
// sorted nor free of duplicates; `collect_state_fragments` tidies it after merging.
asio::awaitable<StateResult<Addresses>> collect_changed_file_addresses(StateRepositoryRef states,
                                                                      RepositoryObjectsRef objects, StateRef base,
                                                                      StateRef target, bool fragment_filter) {
  const CollectionSources sources{std::move(states), std::move(objects), fragment_filter};
  co_return co_await walk_changed_files(std::move(base), kRootNode, std::move(target), kRootNode, sources);
}

asio::awaitable<StateResult<Addresses>> collect_state_fragments(RepositoryRef repository, StateRef base,
                                                                StateRef target, bool fragment_filter) {
  const CollectionSources sources{repository_states(repository), repository_objects(repository), fragment_filter};
  const StateRepositoryRef& states = sources.states;
  // The independent reads start at once; each is awaited in a fixed order, whatever order they end in.
  // Only what the target adds is filtered: the base side lists everything it accounts for.
  auto base_roots = base::spawn(state_root_fragments(base, states, sources.objects, false));
  // The base list is taken without the filter because an address missing there could not cancel
  // its equal in this list, and would then be reported as new.
  auto target_roots = base::spawn(state_root_fragments(target, states, sources.objects, fragment_filter));
  auto base_blocks = base::spawn(node_block_list(base, states));
  auto target_blocks = base::spawn(node_block_list(target, states));
  auto base_metadata = base::spawn(file_metadata_block_list(base, states));
  auto target_metadata = base::spawn(file_metadata_block_list(target, states));
  // Started with the other reads but joined last, since no other step needs its result.
  auto files = base::spawn(collect_changed_file_addresses(states, sources.objects, base, target, fragment_filter));
  FirstError failure;

  // The block lists are joined first because their difference feeds two more tasks, which can then
  // run while the roots and metadata are awaited. If the base list failed, it is empty here and
  // each target block looks new; the extra work is harmless because the kept error discards the
  // result.
  const Addresses from_blocks = failure.take(co_await base_blocks.join());
  const Addresses to_blocks = failure.take(co_await target_blocks.join());
  // Blocks are compared before expansion, so unchanged blocks are never expanded: base {A, B} and
  // target {B, C} leave just C.
  Addresses block_new = sorted_difference(to_blocks, from_blocks);
  VESK_LOG_DEBUG(kCollectTarget, "Collecting fragments, from blocks {}, to blocks {} -> {} diff", from_blocks.size(),
                 to_blocks.size(), block_new.size());
  // Both tasks get a copy of `block_new`, whose size is still needed for the log lines below.
  auto names = base::spawn(name_data_fragments(states, sources.objects, block_new, fragment_filter));
  auto blocks_expanding = base::spawn(expanded_sorted(sources.objects, block_new, fragment_filter));

  const Addresses from_roots = failure.take(co_await base_roots.join());
  const Addresses to_roots = failure.take(co_await target_roots.join());
  // Unlike the blocks, the roots are compared after expansion, so a fragment that both states
  // share drops out even when the root objects naming it differ.
  Addresses result = sorted_difference(to_roots, from_roots);
  VESK_LOG_DEBUG(kCollectTarget, "Collecting fragments, from state {}, to state new {} -> {} new", from_roots.size(),
                 to_roots.size(), result.size());

  const Addresses from_metadata = failure.take(co_await base_metadata.join());
  const Addresses to_metadata = failure.take(co_await target_metadata.join());
  base::JoinSet<StateResult<Addresses>> blobs;
  // These block addresses enter the result as they are, without expansion; what the blocks name
  // arrives separately through `blobs`.
  const Addresses metadata_new = changed_file_metadata_blocks(target, sources, from_metadata, to_metadata, blobs);
  VESK_LOG_DEBUG(kCollectTarget,
                 "Collecting fragments, from file metadata {} blocks, to file metadata new {} blocks -> {} new blocks",
                 from_metadata.size(), to_metadata.size(), metadata_new.size());

  const Addresses block_fragments = failure.take(co_await blocks_expanding.join());
  VESK_LOG_DEBUG(kCollectTarget, "Collected node block from {} diff -> {} new", block_new.size(), block_fragments.size());
  const Addresses name_fragments = failure.take(co_await names.join());
  VESK_LOG_DEBUG(kCollectTarget, "Collected name block from {} diff -> {} new", block_new.size(), name_fragments.size());
  Addresses blob_fragments;
  while (auto finished = co_await blobs.join_next()) append(blob_fragments, failure.take(std::move(*finished)));
  VESK_LOG_DEBUG(kCollectTarget, "Collected file metadata blobs from {} blocks -> {} new", to_metadata.size(),
                 blob_fragments.size());
  append(result, block_fragments);
  append(result, name_fragments);
  append(result, metadata_new);
  append(result, blob_fragments);
  VESK_LOG_DEBUG(kCollectTarget, "Collected {} new addresses from state", result.size());

  // Runs within this coroutine and not as a spawned task, so its plain result goes to the `take`
  // overload without a join error.
  auto branch = current_branch_metadata(repository, sources);
  append(result, failure.take(co_await std::move(branch)));
  const Addresses file_fragments = failure.take(co_await files.join());
  VESK_LOG_DEBUG(kCollectTarget, "Collected {} new addresses from files", file_fragments.size());
  append(result, file_fragments);
  // Checked after the last join, so that an early failure does not return while other parts are
  // still running.
  if (failure.error()) co_return std::unexpected(std::move(*failure.error()));
  // `std::unique` removes only neighbouring equals, so the merged parts must be sorted first: {C,
  // A} and {A, B} become {A, A, B, C}, then {A, B, C}.
  std::sort(result.begin(), result.end());
  result.erase(std::unique(result.begin(), result.end()), result.end());
  co_return result;
}

}  // namespace vesk::revision

/*
 * Copies metadata addresses from a source state to a staged state by path, with a joined task for
 * each change. Each task looks the path up in both states, because a node id belongs to the state
 * it was found in, then reads one record and writes the other. The tasks share the staged state's
 * blocks, and the revision's own metadata address follows only when every task has succeeded.
 */
#include "revision/merge/merged_file_metadata.h"

#include <cstring>
#include <optional>
#include <utility>

#include "base/log/log.h"
#include "base/runtime/join_set.h"
#include "revision/content/state_content_access.h"
#include "revision/merge/pending_merge.h"
#include "revision/node/le_bytes.h"
#include "revision/state/file_metadata_blocks.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/util/join_failure.h"

namespace vesk::revision {
namespace {

using error_set::MergeError;

// Number of bytes moved per record in both directions; base::Address must hold at least this many.
constexpr size_t kMetadataAddressSize = 32;

// The node at `path`; none when the lookup fails, ends at no node or in a linked repository (whose
// node ids name nothing of this state).
asio::awaitable<std::optional<NodeId>> node_at(StateRef state, StateRepository& states, std::string_view path) {
  auto found = co_await find_node_link(std::move(state), states, path);
  if (!found || found->node == kRootNode || found->node == kNoNode) co_return std::nullopt;
  if (found->repository_id != states.repository_id()) co_return std::nullopt;
  co_return found->node;
}

asio::awaitable<MergeResult<base::Address>> read_metadata_address(StateRef state, StateRepository& states,
                                                                  NodeId node) {
  // The node id yields both the block to load and the slot whose record is read. The address is
  // copied out inside the callback, so nothing points into the block afterwards.
  auto loading = co_await get_file_metadata_block(std::move(state), states, node_block_of(node));
  VESK_CO_TRY(block, forward<MergeError>(std::move(loading), "deserializing metadata block"));
  base::Address address;
  block->with_read([&](std::span<const uint8_t> bytes) {
    std::memcpy(address.bytes.data(), bytes.data() + file_metadata_record_offset(node_slot_of(node)),
                kMetadataAddressSize);
  });
  co_return address;
}

asio::awaitable<MergeResult<void>> write_metadata_address(StateRef state, StateRepository& states, NodeId node,
                                                          const base::Address& address) {
  auto loading = co_await get_file_metadata_block(state, states, node_block_of(node));
  VESK_CO_TRY(block, forward<MergeError>(std::move(loading), "deserializing staged metadata block"));
  // The record and the flag change under one write access, so just one writer finds bit 0 clear.
  // If the flags are 0x4, the first task stores 0x5 and gets true; the next sees 0x5 and gets
  // false.
  const bool first = block->with_write([&](std::span<uint8_t> bytes) {
    std::memcpy(bytes.data() + file_metadata_record_offset(node_slot_of(node)), address.bytes.data(),
                kMetadataAddressSize);
    const uint32_t flags = load_u32(bytes.data());
    store_u32(bytes.data(), flags | 0x1);
    return (flags & 0x1) == 0;
  });
  // Only the writer that set the bit registers the block and header as dirty, which avoids
  // repeating this for each record in the block.
  if (first) {
    mark_file_metadata_block_dirty(*state, block, node_block_of(node));
    mark_state_header_dirty(*state);
  }
  co_return MergeResult<void>{};
}

}  // namespace

asio::awaitable<MergeResult<void>> copy_file_metadata_task(RepositoryRef repository, StateRef source, StateRef staged,
                                                           NodeChange change) {
  const StateRepositoryRef states = repository_states(std::move(repository));
  const std::string path(change.path.text());
  const std::optional<NodeId> from = co_await node_at(source, *states, path);
  if (!from) {
    VESK_LOG_DEBUG(kBranchMergeTarget, "Merge metadata skipped due to missing 'source' node for {}", path);
    co_return MergeResult<void>{};
  }
  VESK_CO_TRY(address, co_await read_metadata_address(source, *states, *from));
  const std::optional<NodeId> to = co_await node_at(staged, *states, path);
  if (!to) {
    VESK_LOG_DEBUG(kBranchMergeTarget, "Merge metadata skipped due to missing 'staged' node for {}", path);
    co_return MergeResult<void>{};
  }
  co_return co_await write_metadata_address(staged, *states, *to, address);
}

asio::awaitable<MergeResult<void>> merge_file_metadata(RepositoryRef repository, std::vector<NodeChange> changes,
                                                       StateRef source, StateRef staged) {
  base::JoinSet<MergeResult<void>> tasks;
  // Each task takes its own change by move, while the states are shared by all of them.
  for (NodeChange& change : changes) tasks.spawn(copy_file_metadata_task(repository, source, staged, std::move(change)));
  auto joining = co_await tasks.join_all();
  std::optional<error_set::Traced<MergeError>> kept;
  // Keeps the first failure in the joined results. All tasks have been joined by then, so others
  // may already have changed the staged state.
  for (auto& outcome : joining) {
    if (kept) break;
    if (!outcome) {
      // The outer error means the task itself failed; the inner one is the MergeError its copy
      // step returned.
      kept = internal_error_from_join_failure<MergeError>(join_failure_of(outcome.error()), "task failure");
    } else if (!*outcome) {
      kept = std::move(outcome->error());
    }
  }
  if (kept) co_return std::unexpected(std::move(*kept));
  // Also runs when there are no changes, since an empty set of tasks leaves no failure.
  copy_merged_revision_metadata(*source, *staged);
  co_return MergeResult<void>{};
}

}  // namespace vesk::revision

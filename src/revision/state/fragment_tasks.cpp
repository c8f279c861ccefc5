#include "revision/state/fragment_tasks.h"

#include <algorithm>
#include <set>

#include "base/runtime/join_set.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/state/file_metadata_blocks.h"
#include "revision/state/fragment_sources.h"
#include "revision/state/node_blocks.h"

namespace vesk::revision {
namespace {

using error_set::StateError;
using Addresses = std::vector<base::AddressWithId>;

using Expansion = StateResult<Addresses>;
using ExpansionTasks = base::JoinSet<Expansion>;

// The item's fragments, recursively, then the item. A fragment list that cannot be read, or whose
// fragments cannot be expanded, fails the item: an incomplete set would leave content behind.
asio::awaitable<Expansion> expand_one(StateRepositoryRef r, base::AddressWithId item) {
  auto listing = co_await r->objects().fragment_list_children(item);
  if (!listing) co_return std::unexpected(error_set::convert_into<StateError>(std::move(listing.error())));
  Addresses out;
  if (!listing->empty()) {
    auto expanded = co_await expand_state_fragments(r, std::move(*listing));
    if (!expanded) co_return std::unexpected(std::move(expanded.error()));
    out = std::move(*expanded);
  }
  out.push_back(item);
  co_return out;
}

// Appends the next finished task's list; "Task failure" when it did not complete or failed.
asio::awaitable<StateResult<void>> take_next(ExpansionTasks& tasks, Addresses& out) {
  auto outcome = co_await tasks.join_next();
  if (!outcome || !*outcome) co_return std::unexpected(state_error_from_message("Task failure"));
  if (!**outcome) {
    co_return std::unexpected(error_set::add_context(std::move((*outcome)->error()), "Task failure"));
  }
  out.insert(out.end(), (**outcome)->begin(), (**outcome)->end());
  co_return StateResult<void>{};
}

Addresses sorted(Addresses list) {
  std::sort(list.begin(), list.end());
  return list;
}

// The metadata addresses of the live slots of node block `b` that differ from the base block.
std::vector<base::Address> changed_metadata(const NodeBlock& nodes, const ByteBuffer& target,
                                            const ByteBuffer& base) {
  std::vector<base::Address> changed;
  nodes.with_read([&](const NodeBlockData& d) {
    std::set<uint32_t> free_slots;
    uint32_t next = d.free_head();
    for (uint32_t step = 0; step < d.free_count() && next != kNoNode; ++step) {
      free_slots.insert(next & 0x1FF);
      next = d.node(next & 0x1FF).sibling;
    }
    for (uint32_t slot = 0; slot < kSlotsPerBlock; ++slot) {
      const NodeFileMetadata mine = decode_file_metadata(&target[file_metadata_record_offset(slot)]);
      const NodeFileMetadata theirs = decode_file_metadata(&base[file_metadata_record_offset(slot)]);
      if (is_zero_address(mine.metadata) || mine.metadata == theirs.metadata) continue;
      if (slot >= d.used() || free_slots.contains(slot)) continue;
      changed.push_back(mine.metadata);
    }
  });
  return changed;
}

asio::awaitable<StateResult<ByteBuffer>> read_block_for_blobs(StateRepository& r,
                                                              base::Address address) {
  auto block = co_await read_file_metadata_block(r, address);
  if (!block) {
    co_return std::unexpected(error_set::forward_failure<StateError>(
        std::move(block.error()), "Failed to deserialize metadata", std::source_location::current()));
  }
  co_return std::move(*block);
}

}  // namespace

asio::awaitable<StateResult<Addresses>> expand_state_fragments(StateRepositoryRef repository,
                                                               Addresses items) {
  Addresses out;
  out.reserve(items.size());
  ExpansionTasks tasks;
  for (const auto& item : items) {
    if (is_zero_address(item.address)) continue;
    tasks.spawn(expand_one(repository, item));
    while (tasks.size() > kMaxPendingExpansions) {
      VESK_CO_TRY_VOID(co_await take_next(tasks, out));
    }
  }
  while (!tasks.empty()) {
    VESK_CO_TRY_VOID(co_await take_next(tasks, out));
  }
  co_return out;
}

asio::awaitable<StateResult<Addresses>> expand_state_fragments_sorted(StateRepositoryRef repository,
                                                                      Addresses items) {
  VESK_CO_TRY(expanded, co_await expand_state_fragments(std::move(repository), std::move(items)));
  co_return sorted(std::move(expanded));
}

asio::awaitable<StateResult<Addresses>> state_root_fragments(StateRef state,
                                                             StateRepositoryRef repository) {
  VESK_CO_TRY(roots, co_await state_root_addresses(std::move(state), *repository));
  co_return co_await expand_state_fragments_sorted(std::move(repository), std::move(roots));
}

asio::awaitable<StateResult<Addresses>> file_metadata_blob_fragments(
    StateRef target, StateRepositoryRef repository, uint64_t block, base::Address target_block,
    std::optional<base::Address> base_block) {
  ByteBuffer base(kFileMetadataBlockSize, 0);
  if (base_block) {
    VESK_CO_TRY(read, co_await read_block_for_blobs(*repository, *base_block));
    base = std::move(read);
  }
  VESK_CO_TRY(mine, co_await read_block_for_blobs(*repository, target_block));
  VESK_CO_TRY(nodes, co_await get_node_block(target, *repository, block));
  Addresses blobs;
  Addresses referenced;
  uint64_t counted = 0;
  for (const base::Address& address : changed_metadata(*nodes, mine, base)) {
    auto blob = co_await load_metadata_blob(repository->objects(), address);
    if (!blob) {
      co_return std::unexpected(error_set::forward_failure<StateError>(
          std::move(blob.error()), "Failed to deserialize metadata", std::source_location::current()));
    }
    blobs.push_back(base::address_with_zero_id(address));
    collect_metadata_references(*blob, referenced, counted);
  }
  if (counted != referenced.size()) {
    co_return std::unexpected(state_error_from_message("Invalid metadata address"));
  }
  VESK_CO_TRY(out, co_await expand_state_fragments(repository, std::move(blobs)));
  VESK_CO_TRY(more, co_await expand_state_fragments(repository, std::move(referenced)));
  out.insert(out.end(), more.begin(), more.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  co_return out;
}

}  // namespace vesk::revision

/*
 * Compares one file-metadata block with its base slot by slot and loads the metadata blobs whose
 * addresses differ. The node block of the same number tells which slots are live. Changed
 * addresses are copied out under that block's read lock, and the blobs are loaded afterwards, so
 * no await happens inside it. Blob addresses and the references found in them end up in one sorted
 * list.
 */
#include "revision/state/fragment_tasks.h"

#include <algorithm>
#include <set>

#include "revision/metadata/metadata_storage.h"
#include "revision/state/file_metadata_blocks.h"
#include "revision/state/fragment_sources.h"
#include "revision/state/node_blocks.h"

namespace vesk::revision {
namespace {

using error_set::StateError;
using Addresses = std::vector<base::AddressWithId>;

// The metadata addresses of the live slots of node block `b` that differ from the base block.
std::vector<base::Address> changed_metadata(const NodeBlock& nodes, const ByteBuffer& target,
                                            const ByteBuffer& base) {
  std::vector<base::Address> changed;
  nodes.with_read([&](const NodeBlockData& d) {
    std::set<uint32_t> free_slots;
    uint32_t next = d.free_head();
    // Follows the free chain through the sibling fields. The low nine bits of a link are its slot,
    // so 0x403 means slot 3; the step count ends the walk even if the chain loops.
    for (uint32_t step = 0; step < d.free_count() && next != kNoNode; ++step) {
      free_slots.insert(next & 0x1FF);
      next = d.node(next & 0x1FF).sibling;
    }
    for (uint32_t slot = 0; slot < kSlotsPerBlock; ++slot) {
      const NodeFileMetadata mine = decode_file_metadata(&target[file_metadata_record_offset(slot)]);
      const NodeFileMetadata theirs = decode_file_metadata(&base[file_metadata_record_offset(slot)]);
      // The comparison is per slot: an address that moved from slot 4 to slot 9 counts as changed,
      // and one that two changed slots share is listed twice.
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

asio::awaitable<StateResult<Addresses>> file_metadata_blob_addresses(
    StateRef target, StateRepositoryRef repository, uint64_t block, base::Address target_block,
    std::optional<base::Address> base_block) {
  // An all-zero base makes each non-zero address in a live slot count as changed.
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
  // Both totals run across all blobs, so one mismatch fails the whole task and no partial list is
  // returned.
  if (counted != referenced.size()) {
    co_return std::unexpected(state_error_from_message("Invalid metadata address"));
  }
  blobs.insert(blobs.end(), referenced.begin(), referenced.end());
  std::sort(blobs.begin(), blobs.end());
  // Removes only neighbouring equals, so it depends on the sort before it.
  blobs.erase(std::unique(blobs.begin(), blobs.end()), blobs.end());
  co_return blobs;
}

}  // namespace vesk::revision

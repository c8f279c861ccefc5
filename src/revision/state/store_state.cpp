/*
 * Stores a changed state in stages, each of which records the address it wrote in the object that
 * the next stage writes. store_revision_state first runs the upgrade pass if the state asks for
 * it, then copies the lists of changed blocks and makes sure the tree is loaded. The two block
 * stages share SerializePass: tasks write blocks while the pass collects their addresses into a
 * flat list, which is then written itself. These stages put the list's address in the tree and set
 * kTreeChanged, which store_tree checks; store_tree and store_link_list in turn update the header.
 * The body and header mutexes are held only to copy state out or to put results in, not across a
 * co_await.
 */
#include "revision/state/store_state.h"

#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log/log.h"
#include "base/runtime/spawn.h"
#include "revision/node/le_bytes.h"
#include "revision/state/node_block_write.h"
#include "revision/state/node_blocks.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

using error_set::StateError;

constexpr std::string_view kStoreStateTarget = "vesk_revision::state";

using IndexedAddress = std::pair<uint64_t, base::Address>;
using TaskResult = StateResult<IndexedAddress>;

// Turns a failed object write of any result type into a state error carrying `context`. The result
// must hold an error, which is moved out of it.
template <class T>
error_set::Traced<StateError> write_error(Result<T, error_set::ImmutableError>&& failed,
                                          std::string_view context) {
  return error_set::forward_failure<StateError>(std::move(failed.error()), context,
                                                std::source_location::current());
}

// Loads one block, marks its data changed and lists it as dirty, so the store that follows writes
// it anew. No block is written here.
asio::awaitable<StateResult<void>> upgrade_node_block_task(StateRef s, StateRepositoryRef r,
                                                           uint64_t index) {
  VESK_CO_TRY(block, co_await get_node_block(s, *r, index));
  block->with_write([](NodeBlockData& d) { d.mark_changed(); });
  mark_node_block_dirty(*s, block, index);
  co_return StateResult<void>{};
}

// Runs one task per node block and joins all of them, even after a failure, so none is left
// unjoined when the pass returns.
asio::awaitable<StateResult<void>> upgrade_pass(StateRef s, StateRepositoryRef r) {
  VESK_LOG_INFO(kStoreStateTarget, "Updating all state block name hashes");
  std::vector<base::JoinHandle<StateResult<void>>> tasks;
  const uint64_t count = node_block_count(*s);
  for (uint64_t i = 0; i < count; ++i) tasks.push_back(base::spawn(upgrade_node_block_task(s, r, i)));
  std::optional<error_set::Traced<StateError>> first_error;
  bool incomplete = false;
  for (auto& task : tasks) {
    auto outcome = co_await task.join();
    if (!outcome) {
      incomplete = true;
    } else if (!*outcome && !first_error) {
      first_error = std::move(outcome->error());
    }
  }
  // A task that did not run to its end takes precedence over an ordinary error from another task.
  if (incomplete) co_return std::unexpected(state_error_from_message("Task failure"));
  if (first_error) co_return std::unexpected(std::move(*first_error));
  co_return StateResult<void>{};
}

asio::awaitable<TaskResult> serialize_node_block_task(NodeBlockRef block, uint64_t index,
                                                      StateRepositoryRef r) {
  VESK_CO_TRY(written, co_await write_node_block(std::move(block), *r, KeepWritten::No));
  co_return IndexedAddress{index, written.address};
}

asio::awaitable<TaskResult> serialize_file_metadata_block_task(FileMetadataBlockRef block,
                                                               uint64_t index, StateRepositoryRef r) {
  // The copy is made under the block's read access, so the write below needs no lock and the flag
  // change does not touch the block in memory.
  ByteBuffer copy = block->with_read([](std::span<const uint8_t> b) { return ByteBuffer(b.begin(), b.end()); });
  // The first four bytes are the flag word; bits outside kFileMetadataKeptOnLoad are dropped from
  // the stored form. The block must hold at least those four bytes.
  store_u32(copy.data(), load_u32(copy.data()) & kFileMetadataKeptOnLoad);
  auto written = co_await write_bytes(r->objects(), std::move(copy));
  if (!written) {
    co_return std::unexpected(write_error(std::move(written), "Failed to serialize file metadata block"));
  }
  co_return IndexedAddress{index, *written};
}

// Blocks being serialized at once: each holds a copy of its block and its names until written, so
// storing a state whose every block changed would otherwise hold all of them twice.
constexpr size_t kBlocksSerializedAtOnce = 64;

// One pass over the changed blocks of one kind: each block's address goes to its entry of `list`.
struct SerializePass {
  // 32 bytes per block, the entry of block i starting at byte i * 32.
  ByteBuffer list;
  // Oldest task at the front. Tasks may end in any order, but they are joined in the order they
  // were started.
  std::deque<base::JoinHandle<TaskResult>> running;
  // A later failure replaces an earlier one, and a failure does not stop the remaining tasks from
  // being joined.
  std::optional<error_set::Traced<StateError>> last_error;
  bool incomplete = false;
};

// Files one joined task's result into the pass: an abnormal end, an error, or an address to copy
// into the list.
void record_outcome(SerializePass& pass, std::expected<TaskResult, base::JoinError> outcome) {
  if (!outcome) {
    pass.incomplete = true;
    return;
  }
  if (!*outcome) {
    pass.last_error = std::move(outcome->error());
    return;
  }
  const auto& [index, address] = **outcome;
  // The entry must fit as a whole. With 3 blocks the list has 96 bytes: index 2 needs 96 and is
  // copied to bytes 64 to 95, while index 3 needs 128 and is refused.
  if ((index + 1) * 32 > pass.list.size()) {
    pass.last_error = state_error_from_message(fmt::format("Invalid block index: {}", index));
    return;
  }
  std::copy(address.bytes.begin(), address.bytes.end(), pass.list.begin() + index * 32);
}

asio::awaitable<void> join_oldest(SerializePass& pass) {
  // The handle leaves the queue before the wait, so the queue's size counts only tasks not yet
  // being joined.
  base::JoinHandle<TaskResult> oldest = std::move(pass.running.front());
  pass.running.pop_front();
  auto outcome = co_await oldest.join();
  record_outcome(pass, std::move(outcome));
}

// Adds a started task, first waiting for the oldest one while the pass is at its bound.
asio::awaitable<void> admit(SerializePass& pass, base::JoinHandle<TaskResult> task) {
  if (pass.running.size() >= kBlocksSerializedAtOnce) co_await join_oldest(pass);
  pass.running.push_back(std::move(task));
}

// Awaits the pass's remaining tasks; the last failure, if any.
asio::awaitable<StateResult<void>> finish_pass(SerializePass& pass, std::string_view incomplete_message) {
  while (!pass.running.empty()) co_await join_oldest(pass);
  // A concrete error says more than the general message, so it is returned first when both kinds
  // of failure occurred.
  if (pass.last_error) co_return std::unexpected(std::move(*pass.last_error));
  if (pass.incomplete) co_return std::unexpected(state_error_from_message(std::string(incomplete_message)));
  co_return StateResult<void>{};
}

// Starts from the list as last known, so blocks that did not change keep their addresses. The size
// follows the current block count: a cached list of 64 bytes with 3 blocks gives 96 bytes, the
// last 32 being zero until that block's address is filled in. A longer cached list is cut to size.
ByteBuffer list_base(const SharedBytes& cached, uint32_t block_count) {
  ByteBuffer list;
  list.assign(size_t(block_count) * 32, 0);
  if (cached) std::copy_n(cached->begin(), std::min(cached->size(), list.size()), list.begin());
  return list;
}

// Blocks written ahead of the store keep the addresses they were written to, unless they are
// listed as changed again and so written anew by this pass.
void put_blocks_stored_ahead(SerializePass& pass, const std::unordered_map<uint64_t, base::Address>& ahead) {
  for (const auto& [index, address] : ahead) {
    // The same bound as for a task's result. The error is kept in the pass and comes out of
    // finish_pass, after the tasks have been joined.
    if ((index + 1) * 32 > pass.list.size()) {
      pass.last_error = state_error_from_message(fmt::format("Invalid block index: {}", index));
      continue;
    }
    std::copy(address.bytes.begin(), address.bytes.end(), pass.list.begin() + index * 32);
  }
}

// Pushes a block that regained a free slot onto the chain, once: its mark is cleared as it goes.
void push_regained_block(State& s, const NodeBlockRef& block, uint64_t index) {
  // The body lock covers both the chain head in the tree and the block's link, so two pushes
  // cannot read the same head.
  std::unique_lock guard(s.body_mutex);
  if (!s.body.tree) return;
  StateTree& tree = *s.body.tree;
  block->with_write([&](NodeBlockData& d) {
    // The mark is tested inside the write access, so a second call for the same block changes
    // nothing.
    if ((d.flags() & block_flags::WasFull) == 0) return;
    // The block takes over the old head before it becomes the head itself. With the head at 5,
    // pushing block 9 makes 9 point to 5 and the head 9; in the other order block 9 would point to
    // itself.
    d.set_next_free_block(tree.first_free_block);
    d.set_flags(d.flags() & ~block_flags::WasFull);
    tree.first_free_block = uint32_t(index);
    tree.flags |= kTreeChanged;
  });
}

// The tree must already be loaded, since it is dereferenced without a check. `dirty` may be empty:
// then only the addresses of blocks stored ahead go into the list.
asio::awaitable<StateResult<void>> store_node_blocks(
    StateRef s, StateRepositoryRef r, const std::vector<std::pair<NodeBlockRef, uint64_t>>& dirty) {
  VESK_LOG_DEBUG(kStoreStateTarget, "Serializing {} dirty blocks", dirty.size());
  SerializePass pass;
  {
    std::shared_lock guard(s->body_mutex);
    pass.list = list_base(s->body.node_block_list_bytes, s->body.tree->block_count);
    put_blocks_stored_ahead(pass, s->body.node_blocks_stored_ahead);
  }
  for (const auto& [block, index] : dirty) {
    // Must come before the spawn, because it changes the block's link and flags and the task has
    // to write them in their final form.
    push_regained_block(*s, block, index);
    base::JoinHandle<TaskResult> task = base::spawn(serialize_node_block_task(block, index, r));
    co_await admit(pass, std::move(task));
  }
  VESK_CO_TRY_VOID(co_await finish_pass(pass, "Failed to serialize node block task"));
  // One buffer serves both the write and the cached list below, without a second copy.
  auto shared = std::make_shared<const ByteBuffer>(std::move(pass.list));
  auto written = co_await r->objects().write(shared, StateWriteMarks{});
  if (!written) co_return std::unexpected(write_error(std::move(written), "Failed to serialize node block list"));
  // The new list is put in place only once it is stored. After a failure above, the tree still
  // names the old list and the blocks stored ahead are still recorded.
  std::unique_lock guard(s->body_mutex);
  s->body.tree->node_block_list = *written;
  s->body.tree->flags |= kTreeChanged;
  s->body.node_block_list_bytes = std::move(shared);
  // Their addresses are now part of the cached list, so they need no separate record.
  s->body.node_blocks_stored_ahead.clear();
  co_return StateResult<void>{};
}

asio::awaitable<StateResult<void>> store_file_metadata_blocks(
    StateRef s, StateRepositoryRef r,
    const std::vector<std::pair<FileMetadataBlockRef, uint64_t>>& dirty) {
  SerializePass pass;
  {
    std::shared_lock guard(s->body_mutex);
    // This list is also sized by the tree's block count, so both lists use the same block indexes.
    pass.list = list_base(s->body.file_metadata_block_list_bytes, s->body.tree->block_count);
  }
  for (const auto& [block, index] : dirty) {
    base::JoinHandle<TaskResult> task = base::spawn(serialize_file_metadata_block_task(block, index, r));
    co_await admit(pass, std::move(task));
  }
  VESK_CO_TRY_VOID(co_await finish_pass(pass, "Failed to serialize file metadata block task"));
  auto shared = std::make_shared<const ByteBuffer>(std::move(pass.list));
  auto written = co_await r->objects().write(shared, StateWriteMarks{});
  if (!written) {
    co_return std::unexpected(write_error(std::move(written), "Failed to serialize file metadata block list"));
  }
  std::unique_lock guard(s->body_mutex);
  s->body.tree->file_metadata_block_list = *written;
  s->body.tree->flags |= kTreeChanged;
  s->body.file_metadata_block_list_bytes = std::move(shared);
  co_return StateResult<void>{};
}

asio::awaitable<StateResult<void>> store_link_list(StateRef s, StateRepositoryRef r) {
  std::optional<std::vector<LinkEntry>> pending;
  {
    std::shared_lock guard(s->body_mutex);
    pending = s->body.link_list;
  }
  // With no link list held in memory, the address in the header stays as it is.
  if (!pending) co_return StateResult<void>{};
  ByteBuffer bytes = encode_link_list(*pending);
  // The hash of the encoded list is compared with the address in the header; when they are equal,
  // neither a write nor a header change is needed.
  if (base::hash_bytes_blake3(bytes) == copy_state_header(*s).link_list) co_return StateResult<void>{};
  // For an empty list no object is written and the header gets this default address.
  base::Address address;
  if (bytes.empty()) {
    VESK_LOG_DEBUG(kStoreStateTarget, "Link list empty, write default hash");
  } else {
    auto written = co_await write_bytes(r->objects(), std::move(bytes));
    if (!written) co_return std::unexpected(write_error(std::move(written), "Failed to serialize link list"));
    address = *written;
  }
  VESK_LOG_DEBUG(kStoreStateTarget, "Serialized link list to {}", base::address32_to_hex_string(address));
  std::unique_lock guard(s->header_mutex);
  s->header.link_list = address;
  s->header.flags |= header_flags::HeaderChanged;
  co_return StateResult<void>{};
}

asio::awaitable<StateResult<void>> store_tree(StateRef s, StateRepositoryRef r) {
  StateTree tree;
  {
    std::shared_lock guard(s->body_mutex);
    tree = *s->body.tree;
  }
  // Both block stages set this flag, so the tree must be stored after them.
  if ((tree.flags & kTreeChanged) == 0) co_return StateResult<void>{};
  const auto bytes = encode_state_tree(tree);
  auto written = co_await write_bytes(r->objects(), ByteBuffer(bytes.begin(), bytes.end()));
  if (!written) co_return std::unexpected(write_error(std::move(written), "Failed to serialize tree"));
  std::unique_lock guard(s->header_mutex);
  s->header.tree = *written;
  s->header.flags |= header_flags::HeaderChanged;
  co_return StateResult<void>{};
}

// Writes the header; a failed write marks the header changed again so that nothing is lost.
asio::awaitable<StateResult<base::Address>> store_header(StateRef s, StateRepositoryRef r) {
  std::array<uint8_t, kStateHeaderSize> bytes{};
  {
    // The flags are reduced under the lock before the write, not after it, so a change marked
    // while the write is running is not wiped out when it succeeds.
    std::unique_lock guard(s->header_mutex);
    s->header.flags &= header_flags::Stored;
    s->header.magic = kStateHeaderMagic;
    s->header.version = kStateHeaderVersion;
    bytes = encode_state_header(s->header);
  }
  auto written = co_await write_bytes(r->objects(), ByteBuffer(bytes.begin(), bytes.end()),
                                      StateWriteMarks{true, true});
  if (!written) {
    mark_state_header_dirty(*s);
    co_return std::unexpected(write_error(std::move(written), "Failed to serialize state"));
  }
  std::unique_lock guard(s->body_mutex);
  s->body.address = *written;
  co_return *written;
}

}  // namespace

asio::awaitable<StateResult<base::Address>> store_revision_state(StateRef state,
                                                                 StateRepositoryRef repository) {
  // Without a dirty header nothing is written, even if blocks are listed as changed, and the
  // address already known is returned.
  if (!state_header_is_dirty(*state)) co_return revision_state_address(*state);
  bool needs_upgrade = false;
  {
    std::shared_lock guard(state->body_mutex);
    needs_upgrade = state->body.needs_upgrade;
  }
  if (needs_upgrade) {
    // Must run before the lists are copied below, since it adds the blocks it touches to the dirty
    // ones.
    VESK_CO_TRY_VOID(co_await upgrade_pass(state, repository));
  }
  std::vector<std::pair<NodeBlockRef, uint64_t>> dirty_nodes;
  std::vector<std::pair<FileMetadataBlockRef, uint64_t>> dirty_metadata;
  bool stored_ahead = false;
  {
    // All three values are taken under one lock, and the stages work on these copies while other
    // tasks read the state.
    std::shared_lock guard(state->body_mutex);
    dirty_nodes = state->body.dirty_node_blocks;
    dirty_metadata = state->body.dirty_file_metadata_blocks;
    stored_ahead = !state->body.node_blocks_stored_ahead.empty();
  }
  // The stages below dereference the tree, so it has to be in memory even when no block changed.
  VESK_CO_TRY_VOID(co_await load_tree(state, *repository));
  // Blocks stored ahead are already written, but the list does not name them yet, so it must be
  // rewritten even when no block is dirty.
  if (!dirty_nodes.empty() || stored_ahead) {
    VESK_CO_TRY_VOID(co_await store_node_blocks(state, repository, dirty_nodes));
  }
  if (!dirty_metadata.empty()) {
    VESK_CO_TRY_VOID(co_await store_file_metadata_blocks(state, repository, dirty_metadata));
  }
  VESK_CO_TRY_VOID(co_await store_link_list(state, repository));
  VESK_CO_TRY_VOID(co_await store_tree(state, repository));
  co_return co_await store_header(state, repository);
}

}  // namespace vesk::revision

/*
 * Finds, loads and changes the file-metadata blocks of a state, sharing one live object per block
 * between tasks. A lookup tries the block in memory, then takes the block's address from the
 * state's block list, which is itself loaded once needed, and reads the block from the object
 * store. `body_mutex` guards the state's tables and is not held across a wait, so each lookup
 * checks again after waiting. Changes go through the block's own lock and mark the block and the
 * state header dirty on the first one.
 */
#include "revision/state/file_metadata_blocks.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "revision/node/le_bytes.h"
#include "revision/state/node_blocks.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

using error_set::StateError;

// The table does not keep blocks alive: null means an index past the table or a block that nobody
// holds any more. The caller holds `body_mutex`.
FileMetadataBlockRef live_block(const State& s, uint64_t index) {
  if (index >= s.body.file_metadata_blocks.size()) return nullptr;
  return s.body.file_metadata_blocks[index].lock();
}

// The list is a run of 32-byte addresses, so 96 bytes cover indexes 0 to 2.
bool covers(const SharedBytes& list, uint64_t index) { return list && list->size() / 32 > index; }

asio::awaitable<StateResult<SharedBytes>> file_metadata_list(StateRef s, StateRepository& r,
                                                             const StateTree& tree, uint64_t index) {
  {
    std::shared_lock guard(s->body_mutex);
    if (covers(s->body.file_metadata_block_list_bytes, index)) co_return s->body.file_metadata_block_list_bytes;
  }
  // A state that never stored a block list has none to load: no need to wait for the gate.
  if (is_zero_address(tree.file_metadata_block_list)) co_return SharedBytes{};
  auto permit = co_await s->file_metadata_block_list_gate.acquire();
  {
    // Tasks that waited at the gate find the list the first one loaded, and do not read it again.
    std::shared_lock guard(s->body_mutex);
    if (covers(s->body.file_metadata_block_list_bytes, index)) co_return s->body.file_metadata_block_list_bytes;
  }
  auto read = co_await r.objects().read(base::address_with_zero_id(tree.file_metadata_block_list));
  if (!read) co_return std::unexpected(error_set::convert_into<StateError>(std::move(read.error())));
  auto list = std::make_shared<ByteBuffer>(**read);
  // Padding gives blocks newer than the stored list a zero address, which reads as "never stored".
  // With 5 blocks and a list of 96 bytes, it grows to 160 and entries 3 and 4 are zero.
  if (list->size() < size_t(tree.block_count) * 32) list->resize(size_t(tree.block_count) * 32, 0);
  std::unique_lock guard(s->body_mutex);
  s->body.file_metadata_block_list_bytes = list;
  co_return list;
}

}  // namespace

asio::awaitable<Result<ByteBuffer, error_set::ImmutableError>> read_file_metadata_block(
    StateRepository& repository, base::Address address) {
  auto wide = co_await read_fixed(repository.objects(), address, kFileMetadataBlockSize);
  // `Internal` is the one failure that leads to a try at the narrow size; others go back at once.
  // If that try fails too, the caller gets the error of the first read.
  if (wide || !wide.error().inner.is<error_set::Internal>()) co_return wide;
  auto narrow = co_await read_fixed(repository.objects(), address, kNarrowFileMetadataBlockSize);
  if (!narrow) co_return wide;
  co_return widen_file_metadata_block(*narrow);
}

namespace {

// The block, loaded when it is stored; a block never stored is all zeros and is made only when
// `make_empty` asks for it.
asio::awaitable<StateResult<FileMetadataBlockRef>> file_metadata_block(StateRef state, StateRepository& repository,
                                                                       uint64_t index, bool make_empty) {
  {
    std::shared_lock guard(state->body_mutex);
    if (auto live = live_block(*state, index)) co_return live;
  }
  VESK_CO_TRY(tree, co_await load_tree(state, repository));
  SharedBytes list;
  {
    std::unique_lock guard(state->body_mutex);
    // Loading the tree may have suspended this task, so another one may have put the block in
    // place by now.
    if (auto live = live_block(*state, index)) co_return live;
    if (index >= tree.block_count) {
      co_return std::unexpected(state_error_from_message(fmt::format("Invalid block index: {}", index)));
    }
    if (state->body.file_metadata_blocks.size() <= index) {
      state->body.file_metadata_blocks.resize(std::max<uint64_t>(tree.block_count, index + 1));
    }
    list = state->body.file_metadata_block_list_bytes;
  }
  if (!covers(list, index)) {
    VESK_CO_TRY(read, co_await file_metadata_list(state, repository, tree, index));
    list = std::move(read);
  }
  base::Address a;
  // Entry 3, for example, is bytes 96 to 127 of the list.
  if (covers(list, index)) std::copy_n(list->begin() + index * 32, 32, a.bytes.begin());
  FileMetadataBlockRef block;
  if (is_zero_address(a)) {
    if (!make_empty) co_return FileMetadataBlockRef{};
    block = std::make_shared<FileMetadataBlock>();
  } else {
    auto bytes = co_await read_file_metadata_block(repository, a);
    if (!bytes) {
      co_return std::unexpected(error_set::forward_failure<StateError>(
          std::move(bytes.error()), "Failed to deserialize file metadata block",
          std::source_location::current()));
    }
    // Drops bit 0x1, the changed mark, among others. Left set from storage, it would make the
    // first change look like a later one, and the block would not be marked dirty.
    store_u32(bytes->data(), load_u32(bytes->data()) & kFileMetadataKeptOnLoad);
    block = std::make_shared<FileMetadataBlock>(std::move(*bytes));
  }
  std::unique_lock guard(state->body_mutex);
  // Another task may have loaded the same block during the read. The one already in the table
  // wins, since two live copies would let changes made in one be missing from the other.
  if (auto live = live_block(*state, index)) co_return live;
  state->body.file_metadata_blocks[index] = block;
  co_return block;
}

}  // namespace

asio::awaitable<StateResult<FileMetadataBlockRef>> get_file_metadata_block(
    StateRef state, StateRepository& repository, uint64_t index) {
  co_return co_await file_metadata_block(std::move(state), repository, index, true);
}

// Null without an error means the block was never stored and is not in memory; callers must test
// for it.
asio::awaitable<StateResult<FileMetadataBlockRef>> find_file_metadata_block(
    StateRef state, StateRepository& repository, uint64_t index) {
  co_return co_await file_metadata_block(std::move(state), repository, index, false);
}

void set_file_metadata_record(State& state, const FileMetadataBlockRef& block, uint64_t index,
                              uint32_t slot, const NodeFileMetadata& record) {
  const bool first = block->with_write([&](std::span<uint8_t> bytes) {
    encode_file_metadata(record, bytes.data() + file_metadata_record_offset(slot));
    const uint32_t flags = load_u32(bytes.data());
    store_u32(bytes.data(), flags | 0x1);
    // Judged by the flags before this write: two changes in a row give true, then false, so the
    // marks below run once until the bit is cleared.
    return (flags & 0x1) == 0;
  });
  if (!first) return;
  mark_file_metadata_block_dirty(state, block, index);
  mark_state_header_dirty(state);
}

}  // namespace vesk::revision

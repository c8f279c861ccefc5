// The node blocks of a state: a table of weak references filled on demand from the content store,
// a ring that keeps the most recently loaded blocks alive, the list of changed blocks that the
// next store writes, and the chain of blocks with free slots. Any number of tasks may use these on
// one state at once; the body lock is taken before a block's own lock, never the other way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include "revision/node/node_block.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

asio::awaitable<StateResult<NodeBlockRef>> get_node_block(StateRef state, StateRepository& repository,
                                                          uint64_t block);
// The block with its names loaded.
asio::awaitable<StateResult<NodeBlockRef>> read_node_name_entry(StateRef state,
                                                                StateRepository& repository,
                                                                uint64_t block);
asio::awaitable<StateResult<void>> load_block_names(const NodeBlockRef& block,
                                                    StateRepository& repository);
// The block as `get_node_block` gives it when it is in memory; null otherwise. Never waits.
NodeBlockRef node_block_at_hand(const State& state, uint64_t block);
// The block as `read_node_name_entry` gives it when it is in memory with its names loaded; null
// otherwise. Never waits, so that a walk over blocks already loaded reads them without an await.
NodeBlockRef node_name_block_at_hand(const State& state, uint64_t block);
// The same for a state scanned beside `twin`, another state of its repository: when `state` has not
// read block `block` and `twin` holds the same stored block unchanged, in memory with its names,
// `state` keeps a copy of `twin`'s from then on. The preload of a scan's second state leaves out the
// blocks it shares with the first, whose preload reads them; the walk then still finds at hand the
// ones it reads for the second state alone, without reading them again from the store. Never waits.
NodeBlockRef node_name_block_at_hand_or_twin(State& state, const State* twin, uint64_t block);
// While both are held, `state` gives `other` (another state of its repository, scanned beside it) a
// copy of each block the two share as `state` first changes it: `other` then finds at hand the stored
// block it would otherwise read again from the store (`node_name_block_at_hand_or_twin` copies only
// an unchanged block). `stop_giving_blocks` ends it, when `other` is still the state given to.
void give_blocks_before_change(State& state, const StateRef& other);
void stop_giving_blocks(State& state, const State& other);
// The state `state` gives its blocks to before it changes them, when one is set and it lacks block
// `block` but holds it stored as `state` does; null otherwise.
StateRef block_taker(const State& state, uint64_t block);
// A block's bytes and names while it holds what was stored (its names loaded, unchanged since it was
// read), for another state to keep a copy of; none otherwise.
using StoredBlockParts = std::pair<ByteBuffer, ByteBuffer>;
std::optional<StoredBlockParts> stored_block_parts(const NodeBlockData& data);
// Keeps in `state` a copy of its block `block` as it was stored, unless the state holds one already;
// returns the block the state keeps, null when none is kept.
NodeBlockRef keep_stored_block_copy(State& state, uint64_t block, StoredBlockParts parts);

asio::awaitable<StateResult<Node>> read_node_in_state(StateRef state, StateRepository& repository,
                                                      NodeId node);
asio::awaitable<StateResult<std::string>> node_name_clone(StateRef state,
                                                          StateRepository& repository, NodeId node);
// The block when its number is below the tree's block count; nothing otherwise or on any error.
asio::awaitable<std::optional<NodeBlockRef>> find_node_block(StateRef state,
                                                             StateRepository& repository,
                                                             uint64_t block);

// Whether block `index` of `a` and of `b` hold the same nodes: the states' block lists name one
// stored address for it, and neither state has changed the block in memory since it was read. Only
// what is in memory is looked at, so false may also mean "not known without a load".
bool node_blocks_match_at_hand(const State& a, const State& b, uint64_t index);
// The same, or one of the blocks was found to hold the nodes of the other's stored block but for the
// marks of the working tree (`note_node_blocks_alike`), and neither changed since: a scan of both
// states reads such a block's nodes once.
bool node_blocks_alike_at_hand(const State& a, const State& b, uint64_t index);
// The stored address of block `index` when the state's block list in memory names one and the block,
// if loaded, has not changed since it was read; none otherwise. Only what is in memory is looked at.
std::optional<base::Address> node_block_stored_address(const State& state, uint64_t index);

// The larger of the table's length and the loaded tree's block count.
uint64_t node_block_count(const State& state);
// The last block of the table when it is in memory and has room.
std::optional<std::pair<uint64_t, NodeBlockRef>> last_block_with_room(const State& state);
// Appends a new empty block and makes it the head of the chain of blocks with free slots.
StateResult<std::pair<uint64_t, NodeBlockRef>> append_node_block(State& state);
// Makes `block` the head of the chain of blocks with free slots (when a tree is loaded).
void link_block_with_room(State& state, uint64_t index, const NodeBlockRef& block);
// Lists the block as changed unless a block of that number is listed already.
void mark_node_block_dirty(State& state, NodeBlockRef block, uint64_t index);
void mark_file_metadata_block_dirty(State& state, FileMetadataBlockRef block, uint64_t index);

// Runs `change` on the block under its exclusive lock and sets its Changed flag; when that flag
// was clear, lists the block as changed and marks the state header changed.
template <class F>
void change_node_block(State& state, const NodeBlockRef& block, uint64_t index, F&& change) {
  const bool first = block->with_write([&](NodeBlockData& data) {
    change(data);
    return data.mark_changed();
  });
  if (!first) return;
  mark_node_block_dirty(state, block, index);
  mark_state_header_dirty(state);
}

}  // namespace vesk::revision

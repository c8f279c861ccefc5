/*
 * Serves a state's node blocks from a table in memory and loads missing ones from the content
 * store. A request looks in the table, waits at a gate, looks again, then finds the block's
 * address, first among those stored ahead and then in the block list, before decoding and
 * inserting the block. Names may be loaded in a later step. Further functions compare blocks of
 * two states or copy them across, using only what is in memory, and the last ones append, link and
 * list changed blocks. Table, lists and tree share the state's body lock, which is not held across
 * an await.
 */
#include "revision/state/node_blocks.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/log/log.h"
#include "base/runtime/semaphore.h"
#include "base/runtime/spawn.h"
#include "revision/node/older_layouts.h"
#include "revision/path/node_name_join.h"
#include "revision/state/block_prefetch.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

using error_set::StateError;

constexpr std::string_view kNodeTarget = "vesk_revision::node";

// The caller holds the body lock, shared or exclusive. Null covers both a number beyond the table
// and a block that nothing keeps alive any more.
NodeBlockRef live_entry(const State& s, uint64_t index) {
  if (index >= s.body.node_blocks.size()) return nullptr;
  return s.body.node_blocks[index].lock();
}

// Entries are 32 bytes each, so block 3 has bytes 96 to 127. A missing or too short list yields a
// default-constructed address instead of an error; callers that must tell the cases apart ask
// `list_covers` first.
base::Address list_entry(const SharedBytes& list, uint64_t index) {
  base::Address a;
  if (list && list->size() / 32 > index) {
    std::copy_n(list->begin() + index * 32, 32, a.bytes.begin());
  }
  return a;
}

// Takes the body lock itself, so it must not be called with that lock held.
std::optional<base::Address> address_stored_ahead(const State& s, uint64_t index) {
  std::shared_lock guard(s.body_mutex);
  const auto found = s.body.node_blocks_stored_ahead.find(index);
  if (found == s.body.node_blocks_stored_ahead.end()) return std::nullopt;
  return found->second;
}

// The division drops an incomplete last entry: a list of 70 bytes covers blocks 0 and 1 only.
bool list_covers(const SharedBytes& list, uint64_t index) {
  return list && list->size() / 32 > index;
}

// Pads a short list with zero addresses up to the tree's block count. With 3 blocks and 64 stored
// bytes the result has 96, and block 2 reads as never stored, which `load_node_block` turns into
// an empty block. A longer list keeps its length.
SharedBytes extended_list(const ByteBuffer& bytes, uint32_t block_count) {
  auto list = std::make_shared<ByteBuffer>(bytes);
  if (list->size() < size_t(block_count) * 32) list->resize(size_t(block_count) * 32, 0);
  return list;
}

// The gate a load of block `index` of `s` passes. The tasks of a scan ask for the same blocks at
// the same moment; behind one gate, the first loads a block and the others find it in the table,
// instead of each reading and decoding its own copy. Gates are shared by all states, each block
// always meets the same one, and loads of blocks behind different gates run side by side.
base::Semaphore& block_load_gate(const State& s, uint64_t index) {
  struct Gate {
    base::Semaphore semaphore{1};
  };
  // Never destroyed: tasks may still use it while the process exits.
  static auto* gates = new std::array<Gate, 64>;
  const uint64_t owner = reinterpret_cast<uintptr_t>(&s) >> 6;
  // For a state at address 0x1000, `owner` is 64, and block 5 gets gate (64 * 31 + 5) % 64 = 5.
  // Block 69 of that state gets the same one, so a task holding a gate must not wait for a second:
  // even another block's may be the one it holds.
  return (*gates)[(owner * 31 + index) % gates->size()].semaphore;
}

// Puts a loaded block into the table unless another task did first; returns the one in place.
NodeBlockRef insert_block(State& s, NodeBlockRef block, uint64_t index, uint32_t block_count,
                          bool from_store, bool keep) {
  std::unique_lock guard(s.body_mutex);
  if (s.body.node_blocks.size() < index + 1) {
    // Sized for the whole tree at once, since `append_node_block` takes the table's length as the
    // next block number. With 10 blocks in the tree, loading block 3 into an empty table makes it
    // 10 long, not 4.
    s.body.node_blocks.resize(std::max<uint64_t>(block_count, index + 1));
  }
  // The gate does not exclude this case, because `keep_stored_block_copy` inserts without passing
  // it. All users must share one object per block, or a change made to one copy would be missing
  // from the other.
  if (auto existing = s.body.node_blocks[index].lock()) return existing;
  // A state that needs an upgrade has its loaded blocks listed as changed although nobody changed
  // them. Empty blocks made in memory come with `from_store` false and are not listed here.
  if (from_store && s.body.needs_upgrade) s.body.dirty_node_blocks.emplace_back(block, index);
  s.body.node_blocks[index] = block;
  // The table refers to the block only weakly, so without the ring or the changed list it lives no
  // longer than the caller's reference.
  if (keep) s.body.recent_node_blocks.keep(block);
  return block;
}

// The stored object does not say which layout it has, so each layout's fixed size is tried in
// turn, the current one first. Any failed read leads on to the next, and only the error of the
// last attempt reaches the caller.
asio::awaitable<StateResult<NodeBlockRef>> deserialize_node_block(StateRef s, StateRepository& r,
                                                                  const base::Address& a) {
  auto& store = r.objects();
  auto current = co_await read_fixed(store, a, kNodeBlockSize);
  if (current) {
    auto block = node_block_from_header(std::move(*current));
    const uint32_t version = block->with_read([](const NodeBlockData& d) { return d.version(); });
    // Versions 0 and 1 are accepted; a block of version 2 or higher is refused rather than
    // misread.
    if (version > 1) {
      co_return std::unexpected(state_error_from_message(fmt::format(
          "New revision state node block format encountered, please update your zub client: "
          "version {}",
          version)));
    }
    // Flags describe the block in memory as well as the stored one, so each path through this
    // function masks what it read before handing the block out.
    block->with_write([](NodeBlockData& d) { d.set_flags(d.flags() & block_flags::KeptOnLoad); });
    co_return block;
  }
  auto oldest = co_await read_fixed(store, a, kInlineNameNodeBlockSize);
  if (oldest) {
    NameTableRef table;
    // The state's name table costs a further load, so it is fetched only when the block refers to
    // it; otherwise the conversion receives null.
    if (inline_name_block_needs_name_table(*oldest)) {
      VESK_CO_TRY(loaded, co_await load_name_table(s, r));
      table = std::move(loaded);
    }
    VESK_CO_TRY(converted, convert_inline_name_node_block(*oldest, table.get()));
    auto block = node_block_from_parts(std::move(converted.buffer), std::move(converted.names));
    block->with_write([](NodeBlockData& d) { d.set_flags(d.flags() & block_flags::KeptOnLoad); });
    co_return block;
  }
  auto v2 = co_await read_fixed(store, a, kV2NodeBlockSize);
  if (!v2) {
    co_return std::unexpected(error_set::forward_failure<StateError>(
        std::move(v2.error()), "Deserialize node block failed", std::source_location::current()));
  }
  VESK_LOG_DEBUG(kNodeTarget, "Converting v2 block data format when deserializing block");
  auto block = node_block_from_header(convert_v2_node_block(*v2));
  block->with_write([](NodeBlockData& d) { d.set_flags(d.flags() & block_flags::KeptOnLoad); });
  co_return block;
}

// The file-metadata block of the same number, fetched by a task of its own that holds its own
// reference to the repository; none is started when that block is loaded or stored nowhere.
using MetadataPrefetch = std::optional<base::JoinHandle<void>>;

// A failure here only means that no prefetch is started; it does not fail the load of the node
// block. The tree and the list are copied under the body lock, because that lock must be released
// before the read below.
asio::awaitable<MetadataPrefetch> prefetch_file_metadata_block(StateRef s, StateRepository& r, uint64_t index) {
  StateTree tree;
  SharedBytes list;
  {
    std::shared_lock guard(s->body_mutex);
    if (!s->body.tree) co_return MetadataPrefetch{};
    if (index < s->body.file_metadata_blocks.size() && !s->body.file_metadata_blocks[index].expired()) {
      co_return MetadataPrefetch{};
    }
    tree = *s->body.tree;
    list = s->body.file_metadata_block_list_bytes;
  }
  // No gate guards this list, so two tasks may both read it. They read the same address, and the
  // later one puts an equal list in place of the first.
  if (!list_covers(list, index)) {
    if (is_zero_address(tree.file_metadata_block_list)) co_return MetadataPrefetch{};
    auto read = co_await r.objects().read(base::address_with_zero_id(tree.file_metadata_block_list));
    if (!read) co_return MetadataPrefetch{};
    list = extended_list(**read, tree.block_count);
    std::unique_lock guard(s->body_mutex);
    s->body.file_metadata_block_list_bytes = list;
  }
  const base::Address m = list_entry(list, index);
  if (is_zero_address(m)) co_return MetadataPrefetch{};
  // The spawned task needs a reference of its own, as `r` is only borrowed from the caller. The
  // lock gives null when no shared pointer owns the repository, and then nothing is started.
  StateRepositoryRef owner = r.weak_from_this().lock();
  if (!owner) co_return MetadataPrefetch{};
  co_return base::spawn(prefetch_node_block(base::address_with_zero_id(m), std::move(owner)));
}

// The node block at `a`, read while the file-metadata prefetch runs; the prefetch has ended when
// the load returns, whatever its outcome.
asio::awaitable<StateResult<NodeBlockRef>> load_stored_node_block(StateRef s, StateRepository& r, uint64_t index,
                                                                  uint32_t block_count, base::Address a) {
  MetadataPrefetch prefetch = co_await prefetch_file_metadata_block(s, r, index);
  // Held as a plain result instead of returning early on failure, so that the join below is
  // reached either way.
  StateResult<NodeBlockRef> loaded = co_await deserialize_node_block(s, r, a);
  if (loaded) loaded = insert_block(*s, std::move(*loaded), index, block_count, true, true);
  if (prefetch) (void)co_await prefetch->join();
  co_return loaded;
}

// The node block list covering `index`, read once per state under the list gate.
asio::awaitable<StateResult<SharedBytes>> node_block_list(StateRef s, StateRepository& r,
                                                          const StateTree& tree, uint64_t index) {
  // The permit is held until the function returns, read included. Tasks that waited for it then
  // find the list in memory on the check below.
  auto permit = co_await s->node_block_list_gate.acquire();
  {
    std::shared_lock guard(s->body_mutex);
    if (list_covers(s->body.node_block_list_bytes, index)) co_return s->body.node_block_list_bytes;
  }
  // A tree without a list address gives a null list, which is no error: the caller then treats the
  // block as never stored.
  if (is_zero_address(tree.node_block_list)) co_return SharedBytes{};
  auto read = co_await r.objects().read(base::address_with_zero_id(tree.node_block_list));
  if (!read) {
    co_return std::unexpected(error_set::forward_failure<StateError>(
        std::move(read.error()), "Failed to deserialize node block list",
        std::source_location::current()));
  }
  auto list = extended_list(**read, tree.block_count);
  std::unique_lock guard(s->body_mutex);
  // The list is replaced as a whole and not edited in place, so tasks still holding the earlier
  // pointer keep reading a consistent list.
  s->body.node_block_list_bytes = list;
  co_return list;
}

// Called with the block's gate held, after the table was found to lack the block.
asio::awaitable<StateResult<NodeBlockRef>> load_node_block(StateRef s, StateRepository& r,
                                                           uint64_t index) {
  VESK_CO_TRY(tree, co_await load_tree(s, r));
  if (index >= tree.block_count) {
    co_return std::unexpected(state_error_from_message(fmt::format("Invalid block index: {}", index)));
  }
  // Must come before the list is consulted: until the next store, the list still names the address
  // the block had before it was written ahead.
  if (auto ahead = address_stored_ahead(*s, index)) {
    co_return co_await load_stored_node_block(s, r, index, tree.block_count, *ahead);
  }
  SharedBytes list;
  {
    std::shared_lock guard(s->body_mutex);
    list = s->body.node_block_list_bytes;
  }
  // Stays true unless the state has no block list at all; an empty block made for such a state is
  // not put in the ring.
  bool keep = true;
  if (!list_covers(list, index)) {
    VESK_CO_TRY(read, co_await node_block_list(s, r, tree, index));
    list = std::move(read);
    if (!list) {
      keep = false;
    } else if (!list_covers(list, index)) {
      co_return std::unexpected(state_error_from_message(fmt::format("Invalid block index: {}", index)));
    }
  }
  const base::Address a = list_entry(list, index);
  // A zero address means the block was never stored, so it starts empty. Block 0 begins with one
  // slot in use, just as when `append_node_block` creates it.
  if (is_zero_address(a)) {
    auto block = new_empty_node_block();
    if (index == 0) block->with_write([](NodeBlockData& d) { d.set_used(1); });
    co_return insert_block(*s, std::move(block), index, tree.block_count, false, keep);
  }
  co_return co_await load_stored_node_block(s, r, index, tree.block_count, a);
}

}  // namespace

// The first look avoids the gate for blocks in memory. The second is needed because another task
// may have loaded the block while this one waited; without it each waiting task would read the
// block again.
asio::awaitable<StateResult<NodeBlockRef>> get_node_block(StateRef state, StateRepository& repository,
                                                          uint64_t block) {
  {
    std::shared_lock guard(state->body_mutex);
    if (auto live = live_entry(*state, block)) co_return live;
  }
  auto permit = co_await block_load_gate(*state, block).acquire();
  {
    std::shared_lock guard(state->body_mutex);
    if (auto live = live_entry(*state, block)) co_return live;
  }
  co_return co_await load_node_block(state, repository, block);
}

// Does nothing when the names are loaded already. The block is not locked during the read, so two
// callers may both fetch the same names.
asio::awaitable<StateResult<void>> load_block_names(const NodeBlockRef& block,
                                                    StateRepository& repository) {
  base::Address address;
  const bool loaded = block->with_read([&](const NodeBlockData& d) {
    address = d.names_address();
    return d.names_loaded;
  });
  if (loaded) co_return StateResult<void>{};
  // The size is checked before the name data is assembled: a damaged block may name any object.
  auto content = co_await repository.objects().read_at_most(base::address_with_zero_id(address), kNodeNameMaxSize);
  if (!content) {
    co_return std::unexpected(error_set::forward_failure<StateError>(
        std::move(content.error()), "Deserialize deprecated name table failed",
        std::source_location::current()));
  }
  ByteBuffer names((*content)->begin(), (*content)->end());
  block->with_write([&](NodeBlockData& d) {
    // Another task may have loaded the names during the read, and they may have been appended to
    // since. Overwriting them would lose those additions.
    if (d.names_loaded) return;
    d.names = std::move(names);
    d.names_loaded = true;
  });
  co_return StateResult<void>{};
}

NodeBlockRef node_block_at_hand(const State& state, uint64_t block) {
  std::shared_lock guard(state.body_mutex);
  return live_entry(state, block);
}

NodeBlockRef node_name_block_at_hand(const State& state, uint64_t block) {
  NodeBlockRef live = node_block_at_hand(state, block);
  if (!live || !live->with_read([](const NodeBlockData& d) { return d.names_loaded; })) return nullptr;
  return live;
}

// The state's own block is preferred. If it is in memory without its names, a copy from the twin
// does not replace it, and the result is null.
NodeBlockRef node_name_block_at_hand_or_twin(State& state, const State* twin, uint64_t block) {
  if (NodeBlockRef own = node_name_block_at_hand(state, block)) return own;
  if (twin == nullptr || !node_blocks_match_at_hand(state, *twin, block)) return nullptr;
  const NodeBlockRef source = node_name_block_at_hand(*twin, block);
  if (!source) return nullptr;
  // Copied whole under the source's lock, and only while it still holds what was stored.
  std::optional<StoredBlockParts> parts = source->with_read(stored_block_parts);
  // The twin's block may have changed after the match was checked, as no lock spans both steps.
  // `stored_block_parts` tests the Changed flag under the same lock as the copy, so changed bytes
  // are never taken for the stored ones.
  if (!parts) return nullptr;
  return keep_stored_block_copy(state, block, std::move(*parts));
}

// The caller holds the block's lock, so that the flag, bytes and names belong to one moment.
std::optional<StoredBlockParts> stored_block_parts(const NodeBlockData& data) {
  if (!data.names_loaded || (data.flags() & block_flags::Changed) != 0) return std::nullopt;
  return StoredBlockParts{ByteBuffer(data.buffer.begin(), data.buffer.end()),
                          ByteBuffer(data.names.begin(), data.names.end())};
}

NodeBlockRef keep_stored_block_copy(State& state, uint64_t block, StoredBlockParts parts) {
  NodeBlockRef copy = node_block_from_parts(std::move(parts.first), std::move(parts.second));
  copy->with_write([](NodeBlockData& d) { d.set_flags(d.flags() & block_flags::KeptOnLoad); });
  uint32_t block_count = 0;
  {
    std::shared_lock guard(state.body_mutex);
    // Without a tree the block count is unknown, and the table could not be sized for the whole
    // state.
    if (!state.body.tree) return nullptr;
    block_count = state.body.tree->block_count;
  }
  // A block the state read meanwhile is kept instead, and serves once its names are in.
  NodeBlockRef kept = insert_block(state, std::move(copy), block, block_count, true, true);
  if (!kept->with_read([](const NodeBlockData& d) { return d.names_loaded; })) return nullptr;
  return kept;
}

// The reference to `other` does not keep it alive, and there is one receiver at a time: a later
// call replaces the earlier one. Giving a state its own blocks is ignored.
void give_blocks_before_change(State& state, const StateRef& other) {
  if (other.get() == &state) return;
  std::unique_lock guard(state.body_mutex);
  state.body.gives_blocks_to = other;
}

void stop_giving_blocks(State& state, const State& other) {
  std::unique_lock guard(state.body_mutex);
  // If the receiver has been replaced meanwhile, the new one stays set; a late stop for the old
  // receiver must not end the new arrangement.
  if (state.body.gives_blocks_to.lock().get() == &other) state.body.gives_blocks_to.reset();
}

// Ask before the change is made: once the block has its Changed flag set, the two states no longer
// match and the answer is null.
StateRef block_taker(const State& state, uint64_t block) {
  StateRef other;
  {
    std::shared_lock guard(state.body_mutex);
    // The reference is taken and the lock released first, because the checks below take the body
    // locks of both states themselves.
    other = state.body.gives_blocks_to.lock();
  }
  if (!other || node_name_block_at_hand(*other, block) || !node_blocks_match_at_hand(state, *other, block)) {
    return nullptr;
  }
  return other;
}

asio::awaitable<StateResult<NodeBlockRef>> read_node_name_entry(StateRef state,
                                                                StateRepository& repository,
                                                                uint64_t block) {
  VESK_CO_TRY(entry, co_await get_node_block(state, repository, block));
  if (entry->with_read([](const NodeBlockData& d) { return d.names_loaded; })) co_return entry;
  // The tasks of a scan want a block's names at the same moment: behind the block's gate the first
  // reads them and the others find them loaded.
  auto permit = co_await block_load_gate(*state, block).acquire();
  VESK_CO_TRY_VOID(co_await load_block_names(entry, repository));
  co_return entry;
}

asio::awaitable<StateResult<Node>> read_node_in_state(StateRef state, StateRepository& repository,
                                                      NodeId node) {
  // Checked first, because block and slot numbers are computed from the node number and would mean
  // nothing for `kNoNode`.
  if (node == kNoNode) co_return std::unexpected(state_error_from_message("Invalid node"));
  VESK_CO_TRY(block, co_await get_node_block(state, repository, node_block_of(node)));
  co_return block->read_node(node_slot_of(node));
}

asio::awaitable<StateResult<std::string>> node_name_clone(StateRef state,
                                                          StateRepository& repository, NodeId node) {
  VESK_CO_TRY(block, co_await read_node_name_entry(state, repository, node_block_of(node)));
  // Every node but the root is some directory's child, whose name becomes a path component.
  auto name = node == kRootNode ? block->node_name_owned(node_slot_of(node)) : child_name_owned(*block, node);
  // A stored name that cannot be read is damage in the state, not a fault of the caller's input.
  if (!name) {
    auto internal = error_set::wrap_as_internal<StateError>(error_set::into_boxed(std::move(name.error())));
    co_return std::unexpected(error_set::add_context(std::move(internal), "Node name"));
  }
  co_return std::move(*name);
}

asio::awaitable<std::optional<NodeBlockRef>> find_node_block(StateRef state,
                                                             StateRepository& repository,
                                                             uint64_t block) {
  auto tree = co_await load_tree(state, repository);
  // `get_node_block` returns a block found in the table without comparing its number with the
  // tree's count, so the limit is enforced here.
  if (!tree || block >= tree->block_count) co_return std::nullopt;
  auto loaded = co_await get_node_block(state, repository, block);
  if (!loaded) co_return std::nullopt;
  co_return std::move(*loaded);
}

namespace {

// The stored address of block `index` when the state's block list in memory names one and the block,
// if loaded, has not changed since; none otherwise (also for a state converted from an older form,
// whose blocks are rebuilt on load).
std::optional<base::Address> unchanged_stored_address(const State& s, uint64_t index) {
  std::shared_lock guard(s.body_mutex);
  if (s.body.needs_upgrade || !s.body.tree || index >= s.body.tree->block_count) return std::nullopt;
  // A block stored ahead has a newer address than the one in the list, so the list entry cannot
  // speak for it.
  if (s.body.node_blocks_stored_ahead.contains(index) || !list_covers(s.body.node_block_list_bytes, index)) {
    return std::nullopt;
  }
  const base::Address address = list_entry(s.body.node_block_list_bytes, index);
  if (is_zero_address(address)) return std::nullopt;
  // A block absent from memory counts as unchanged: changed blocks are held by the changed list
  // until they are stored, and those stored ahead were ruled out above. The block's lock is taken
  // inside the body lock, in the required order.
  if (const NodeBlockRef live = live_entry(s, index)) {
    if (live->with_read([](const NodeBlockData& d) { return (d.flags() & block_flags::Changed) != 0; })) {
      return std::nullopt;
    }
  }
  return address;
}

// Whether block `index` of `s`, stored at `own`, was found alike with another state's block stored at
// `other`: a note taken before either was stored again says nothing of what they hold now.
bool noted_alike(const State& s, uint64_t index, const base::Address& own, const base::Address& other) {
  std::shared_lock guard(s.body_mutex);
  const auto found = s.body.node_blocks_alike.find(index);
  // Both addresses must still agree. A note of own A and other B no longer counts once the state's
  // block is stored at C.
  return found != s.body.node_blocks_alike.end() && found->second.own == own && found->second.other == other;
}

}  // namespace

bool node_blocks_match_at_hand(const State& a, const State& b, uint64_t index) {
  if (&a == &b) return true;
  const std::optional<base::Address> stored = unchanged_stored_address(a, index);
  // The first test is needed because two empty optionals compare equal; without it, two blocks of
  // unknown address would count as matching. The states are locked one after the other, never
  // together, so calls with swapped arguments cannot block each other.
  return stored && stored == unchanged_stored_address(b, index);
}

bool node_blocks_alike_at_hand(const State& a, const State& b, uint64_t index) {
  if (&a == &b) return true;
  const std::optional<base::Address> stored_a = unchanged_stored_address(a, index);
  if (!stored_a) return false;
  const std::optional<base::Address> stored_b = unchanged_stored_address(b, index);
  if (!stored_b) return false;
  // Either state may hold the note, so both are asked, each with its own address first.
  return stored_a == stored_b || noted_alike(a, index, *stored_a, *stored_b) ||
         noted_alike(b, index, *stored_b, *stored_a);
}

std::optional<base::Address> node_block_stored_address(const State& state, uint64_t index) {
  return unchanged_stored_address(state, index);
}

uint64_t node_block_count(const State& state) {
  std::shared_lock guard(state.body_mutex);
  uint64_t count = state.body.node_blocks.size();
  // The two differ when the table has not grown to the tree's size: 4 entries and a tree of 10
  // blocks give 10. Without a loaded tree the table alone counts.
  if (state.body.tree) count = std::max<uint64_t>(count, state.body.tree->block_count);
  return count;
}

std::optional<std::pair<uint64_t, NodeBlockRef>> last_block_with_room(const State& state) {
  std::shared_lock guard(state.body_mutex);
  if (state.body.node_blocks.empty()) return std::nullopt;
  auto block = state.body.node_blocks.back().lock();
  // A last block that is not in memory gives none, even if its stored form has room; nothing is
  // loaded to find out.
  if (!block) return std::nullopt;
  if (!block->with_read([](const NodeBlockData& d) { return d.has_room(); })) return std::nullopt;
  return std::pair{uint64_t(state.body.node_blocks.size() - 1), block};
}

// The new number is the table's length. With 3 entries and block 1 at the head of the chain, the
// new block gets number 3 and links to 1, the head becomes 3 and the block count 4. At the limit
// it fails before anything is changed.
StateResult<std::pair<uint64_t, NodeBlockRef>> append_node_block(State& state) {
  NodeBlockRef block = new_empty_node_block();
  uint64_t index = 0;
  {
    std::unique_lock guard(state.body_mutex);
    if (state.body.node_blocks.size() >= kMaxNodeBlocks) {
      return std::unexpected(error_set::make_traced(error_set::StateError(
          error_set::Oversized{fmt::format("tree block count limit reached: {}", kMaxNodeBlocks)})));
    }
    index = state.body.node_blocks.size();
    state.body.node_blocks.push_back(block);
    uint32_t previous_head = kNoNode;
    if (state.body.tree) {
      StateTree& tree = *state.body.tree;
      previous_head = tree.first_free_block;
      tree.first_free_block = uint32_t(index);
      tree.block_count = uint32_t(index + 1);
      tree.flags |= kTreeChanged;
    }
    // Linked while the body lock is still held, so nobody who takes that lock sees the new head
    // without its link to the previous one.
    block->with_write([&](NodeBlockData& d) {
      if (index == 0) d.set_used(1);
      d.set_next_free_block(previous_head);
      d.mark_changed();
    });
  }
  // Called after the lock is released, since it takes the body lock itself. The local reference
  // keeps the block alive until then, as the table holds it only weakly.
  mark_node_block_dirty(state, block, index);
  return std::pair{index, block};
}

void link_block_with_room(State& state, uint64_t index, const NodeBlockRef& block) {
  bool first = false;
  {
    std::unique_lock guard(state.body_mutex);
    // Linking the head again would make the block point to itself and turn the chain into a loop.
    if (!state.body.tree || state.body.tree->first_free_block == index) return;
    StateTree& tree = *state.body.tree;
    const uint32_t previous_head = tree.first_free_block;
    tree.first_free_block = uint32_t(index);
    tree.flags |= kTreeChanged;
    first = block->with_write([&](NodeBlockData& d) {
      // The block's former link is overwritten, so it must not already stand further down the
      // chain. In a chain 5, 2, 7, linking 2 would give 2, 5, 2 and lose 7.
      d.set_next_free_block(previous_head);
      return d.mark_changed();
    });
  }
  // `mark_changed` gives true only when the flag was clear; a block changed earlier is left to the
  // caller that set the flag first.
  if (first) mark_node_block_dirty(state, block, index);
}

// Entries are compared by number, not by object, and the one listed first stays. The reference in
// the list keeps a changed block in memory until it is stored. Takes the body lock, so the caller
// must hold neither that lock nor the block's own.
void mark_node_block_dirty(State& state, NodeBlockRef block, uint64_t index) {
  std::unique_lock guard(state.body_mutex);
  auto& dirty = state.body.dirty_node_blocks;
  if (std::none_of(dirty.begin(), dirty.end(), [&](const auto& e) { return e.second == index; })) {
    dirty.emplace_back(std::move(block), index);
  }
}

// Follows the same rules as `mark_node_block_dirty`, on a separate list: node block 4 and
// file-metadata block 4 can both be listed.
void mark_file_metadata_block_dirty(State& state, FileMetadataBlockRef block, uint64_t index) {
  std::unique_lock guard(state.body_mutex);
  auto& dirty = state.body.dirty_file_metadata_blocks;
  if (std::none_of(dirty.begin(), dirty.end(), [&](const auto& e) { return e.second == index; })) {
    dirty.emplace_back(std::move(block), index);
  }
}

}  // namespace vesk::revision

/*
 * Builds a state from stored objects in stages: `deserialize_state` reads and checks the header,
 * `load_tree` follows the header to the tree, and `load_name_table` follows the tree to the name
 * table. Tree and table are cached in the state's body under `body_mutex`, which is released
 * before each read, so the cache is looked at again when a result is installed. `copy_tree_header`
 * and `set_state_delta_block` load nothing and need a tree that is already cached.
 */
#include "revision/state/state_load.h"

#include <mutex>

#include <fmt/format.h>


namespace vesk::revision {
namespace {

using error_set::StateError;

// A missing address or payload becomes `NotFound`, without the trace of `e`; `SlowDown` keeps both
// its kind and its trace. Any other failure becomes the source of an error with a general message.
error_set::Traced<StateError> header_read_error(error_set::Traced<error_set::ImmutableError>&& e) {
  if (e.inner.is<error_set::AddressNotFound>() || e.inner.is<error_set::PayloadNotFound>()) {
    return error_set::make_traced(StateError(error_set::NotFound{}));
  }
  if (e.inner.is<error_set::SlowDown>()) {
    return error_set::Traced<StateError>{StateError(error_set::SlowDown{}), std::move(e.trace)};
  }
  auto boxed = error_set::into_boxed(std::move(e));
  return error_set::trace_error_with_message<StateError>(std::move(boxed.inner).into_source(),
                                                         "Failed to read state data");
}

// The magic comes first, since the version means nothing in an object that is not a header.
// Versions 1 and 2 pass. Version 5 gives "Upgrade format: 5", while 0 and everything from 4095 up
// give "Invalid format".
StateResult<void> check_header(const StateHeader& header) {
  if (header.magic != kStateHeaderMagic) return std::unexpected(state_error_from_message("Corrupt header"));
  if (header.version == 1 || header.version == 2) return {};
  if (header.version >= 3 && header.version < 4095) {
    return std::unexpected(state_error_from_message(fmt::format("Upgrade format: {}", header.version)));
  }
  return std::unexpected(state_error_from_message(fmt::format("Invalid format: {}", header.version)));
}

StateResult<void> check_tree(const StateTree& tree) {
  if (tree.magic != kStateTreeMagic) return std::unexpected(state_error_from_message("Tree corrupt header"));
  // Unlike the header, the tree has a single accepted version.
  if (tree.version != kStateTreeVersion) {
    return std::unexpected(state_error_from_message(fmt::format("Tree invalid format: {}", tree.version)));
  }
  // The count comes from stored bytes and is bounded before the tree is installed; a count equal
  // to the limit still passes.
  if (tree.block_count > kMaxNodeBlocks) {
    return std::unexpected(error_set::make_traced(StateError(error_set::Oversized{fmt::format(
        "tree block count {} exceeds limit {}", tree.block_count, kMaxNodeBlocks)})));
  }
  return {};
}

// Installs `tree` unless another caller did first; returns the installed copy.
StateTree install_tree(State& s, StateTree tree, bool new_tree) {
  std::unique_lock guard(s.body_mutex);
  // The caller read its tree without the lock, so another may be installed by now. That one may
  // already carry changes, such as a new delta block, which overwriting would lose.
  if (s.body.tree) return *s.body.tree;
  // `new_state_tree` counts one block, so one is added here to match. For a stored tree the block
  // list is left alone.
  if (new_tree && s.body.node_blocks.empty()) s.body.node_blocks.emplace_back();
  s.body.tree = tree;
  return tree;
}

// Copies the shared content into a buffer of its own, which the name table can then take over by
// move.
asio::awaitable<StateResult<ByteBuffer>> read_object(StateRepository& r, const base::Address& a,
                                                     std::string_view context) {
  auto content = co_await r.objects().read(base::address_with_zero_id(a));
  if (!content) co_return std::unexpected(error_set::forward_failure<StateError>(
      std::move(content.error()), context, std::source_location::current()));
  co_return ByteBuffer((*content)->begin(), (*content)->end());
}

}  // namespace

asio::awaitable<StateResult<StateRef>> deserialize_state(base::Address address,
                                                         StateRepository& repository) {
  // Without this case `read_fixed` would return 320 zeros, and `check_header` would reject their
  // magic as a corrupt header.
  if (is_zero_address(address)) co_return new_empty_state();
  auto bytes = co_await read_fixed(repository.objects(), address, kStateHeaderSize);
  if (!bytes) co_return std::unexpected(header_read_error(std::move(bytes.error())));
  // `read_fixed` gave exactly the header's size.
  StateHeader header = decode_state_header(std::span<const uint8_t>(*bytes).first<kStateHeaderSize>());
  VESK_CO_TRY_VOID(check_header(header));
  // Drops the memory-only bit 0x1 and any bit above 0x10: stored flags of 0x25 become 0x04, which
  // is `Merging`.
  header.flags &= header_flags::Stored;
  auto state = new_empty_state();
  state->header = header;
  state->body.address = address;
  // Version 1 is accepted but marked; the header in memory keeps the number 1.
  state->body.needs_upgrade = header.version == 1;
  co_return state;
}

asio::awaitable<StateResult<StateTree>> load_tree(StateRef state, StateRepository& repository) {
  {
    // The block ends the shared lock before `install_tree` locks the same mutex exclusively;
    // holding both in one task would deadlock.
    std::shared_lock guard(state->body_mutex);
    if (state->body.tree) co_return *state->body.tree;
  }
  const base::Address address = copy_state_header(*state).tree;
  if (is_zero_address(address)) co_return install_tree(*state, new_state_tree(), true);
  auto bytes = co_await read_fixed(repository.objects(), address, kStateTreeSize);
  if (!bytes) {
    co_return std::unexpected(error_set::forward_failure<StateError>(
        std::move(bytes.error()), "Failed to deserialize tree", std::source_location::current()));
  }
  const StateTree tree = decode_state_tree(std::span<const uint8_t>(*bytes).first<kStateTreeSize>());
  VESK_CO_TRY_VOID(check_tree(tree));
  co_return install_tree(*state, tree, false);
}

StateResult<StateTree> copy_tree_header(const State& state) {
  std::shared_lock guard(state.body_mutex);
  if (!state.body.tree) return std::unexpected(state_error_from_message("Tree not loaded"));
  return *state.body.tree;
}

StateResult<void> set_state_delta_block(State& state, const base::Address& address, uint32_t count) {
  std::unique_lock guard(state.body_mutex);
  if (!state.body.tree) return std::unexpected(state_error_from_message("Tree not loaded"));
  StateTree& tree = *state.body.tree;
  // Returns before the count and flags are touched, so naming the same block again does not mark
  // the tree as changed.
  if (tree.delta_block == address) return {};
  tree.delta_block = address;
  tree.delta_node_count = count;
  tree.flags |= kTreeChanged;
  return {};
}

asio::awaitable<StateResult<NameTableRef>> load_name_table(StateRef state,
                                                           StateRepository& repository) {
  {
    std::shared_lock guard(state->body_mutex);
    if (state->body.name_table) co_return state->body.name_table;
  }
  // The permit lasts until the function returns and so spans all the reads below. `body_mutex` is
  // not held meanwhile, and the body stays available to others.
  auto permit = co_await state->name_table_gate.acquire();
  {
    std::shared_lock guard(state->body_mutex);
    // Another caller may have installed the table while this one waited at the gate; the second
    // look avoids reading it again.
    if (state->body.name_table) co_return state->body.name_table;
  }
  VESK_CO_TRY(tree, co_await load_tree(state, repository));
  NameTableRef table;
  if (is_zero_address(tree.name_table)) {
    table = std::make_shared<const NameTable>(NameTable::empty());
  } else {
    auto head = co_await read_fixed(repository.objects(), tree.name_table, kNameTableHeaderSize);
    if (!head) {
      co_return std::unexpected(forward<StateError>(
          forward(std::move(head), "deserializing name table"), "Failed to deserialize name table").error());
    }
    // The decoder gets a bare pointer, so it relies on `read_fixed` having returned exactly
    // `kNameTableHeaderSize` bytes.
    const NameTableHeader header = decode_name_table_header(head->data());
    auto entries = co_await read_object(repository, header.entries_address, "reading name table entry buffer");
    if (!entries) co_return std::unexpected(forward(std::move(entries), "Failed to deserialize name table").error());
    auto data = co_await read_object(repository, header.data_address, "reading name table data buffer");
    if (!data) co_return std::unexpected(forward(std::move(data), "Failed to deserialize name table").error());
    table = std::make_shared<const NameTable>(std::move(*entries), std::move(*data));
  }
  std::unique_lock guard(state->body_mutex);
  if (!state->body.name_table) state->body.name_table = std::move(table);
  // Returns the installed table, not the local one, so callers share a single object.
  co_return state->body.name_table;
}

}  // namespace vesk::revision

/*
 * Gathers the addresses a state refers to from its header, its tree and the two block lists the
 * tree names. The functions that take a state load the tree first; the block lists are then read
 * through one helper that cuts an object into addresses. The name data lookup needs no state, just
 * a block's address, and finds the block's layout by trying one size after another.
 */
#include "revision/state/fragment_sources.h"

#include <algorithm>

#include "revision/node/older_layouts.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

using error_set::StateError;

// Reads a list object as 32-byte addresses back to back. A zero list address means an empty list
// and reads nothing. Without `context` a failed read is converted as it stands; with one, the text
// is attached to the error.
asio::awaitable<StateResult<std::vector<base::AddressWithId>>> list_addresses(
    StateRepository& r, const base::Address& list, std::string_view context = {}) {
  std::vector<base::AddressWithId> out;
  if (is_zero_address(list)) co_return out;
  auto bytes = co_await r.objects().read(base::address_with_zero_id(list));
  if (!bytes && context.empty()) {
    co_return std::unexpected(error_set::convert_into<StateError>(std::move(bytes.error())));
  }
  if (!bytes) {
    co_return std::unexpected(error_set::forward_failure<StateError>(
        std::move(bytes.error()), context, std::source_location::current()));
  }
  // Stops before a partial address: 70 bytes give two entries and the last 6 are ignored.
  for (size_t i = 0; i + 32 <= (*bytes)->size(); i += 32) {
    base::Address a;
    std::copy_n((*bytes)->begin() + i, 32, a.bytes.begin());
    out.push_back(base::address_with_zero_id(a));
  }
  co_return out;
}

}  // namespace

asio::awaitable<StateResult<std::vector<base::AddressWithId>>> state_root_addresses(
    StateRef state, StateRepository& repository) {
  const StateHeader header = copy_state_header(*state);
  std::vector<base::AddressWithId> out;
  for (const auto& a : {header.link_list, header.metadata, header.tree}) {
    out.push_back(base::address_with_zero_id(a));
  }
  VESK_CO_TRY(tree, co_await load_tree(state, repository));
  for (const auto& a : {tree.node_block_list, tree.file_metadata_block_list, tree.delta_block}) {
    out.push_back(base::address_with_zero_id(a));
  }
  if (!is_zero_address(tree.name_table)) out.push_back(base::address_with_zero_id(tree.name_table));
  out.push_back(base::address_with_zero_id(revision_state_address(*state)));
  co_return out;
}

asio::awaitable<StateResult<std::vector<base::AddressWithId>>> node_block_addresses(
    StateRef state, StateRepository& repository) {
  VESK_CO_TRY(tree, co_await load_tree(state, repository));
  VESK_CO_TRY(out, co_await list_addresses(repository, tree.node_block_list,
                                           "Failed to deserialize node block list"));
  // Sorting gives up the stored order, so an entry's index here no longer tells its place in the
  // list, unlike in the file-metadata result below.
  std::sort(out.begin(), out.end());
  co_return out;
}

asio::awaitable<StateResult<std::vector<base::AddressWithId>>> file_metadata_block_addresses(
    StateRef state, StateRepository& repository) {
  VESK_CO_TRY(tree, co_await load_tree(state, repository));
  co_return co_await list_addresses(repository, tree.file_metadata_block_list);
}

asio::awaitable<StateResult<base::Address>> read_node_block_name_data_address(
    StateRepository& repository, base::Address block) {
  auto& store = repository.objects();
  // Both of these layouts keep the name data address in bytes 32 to 63. A failed read, whatever
  // its cause, just moves on to the next size, so the error reported in the end is that of the
  // inline-name read.
  for (size_t size : {kNodeBlockSize, kV2NodeBlockSize}) {
    auto bytes = co_await read_fixed(store, block, size);
    if (bytes) {
      base::Address names;
      std::copy_n(bytes->begin() + 32, 32, names.bytes.begin());
      co_return names;
    }
  }
  // The bytes go unused: the read only has to succeed for the block to count as one with inline
  // names.
  auto inline_names = co_await read_fixed(store, block, kInlineNameNodeBlockSize);
  if (!inline_names) {
    co_return std::unexpected(error_set::forward_failure<StateError>(
        std::move(inline_names.error()), "Failed to deserialize node block",
        std::source_location::current()));
  }
  co_return base::Address{};
}

}  // namespace vesk::revision

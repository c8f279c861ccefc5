/*
 * Clears a node's metadata by zeroing the address in its record and then storing the working state
 * as the staged state. The path is resolved against the very state that is opened and changed,
 * since the node id is used to find the record in it. Control runs from the anchors to the state,
 * the node and its slot, and the first step that fails ends the call before the staged anchor is
 * touched.
 */
#include "revision/metadata/file_metadata_clear.h"

#include <utility>

#include "error_set/traced_text.h"
#include "revision/anchor/working_state.h"
#include "revision/content/state_content_access.h"
#include "revision/metadata/node_metadata_slot.h"
#include "revision/metadata/node_of_path.h"
#include "revision/path/resolve.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"

namespace vesk::revision {
namespace {

using error_set::MetadataOpError;

asio::awaitable<MetadataOpResult<NodeId>> node_to_clear(const RepositoryRef& repository, StateRef state,
                                                        StateRepositoryRef states, const std::string& path) {
  auto root = working_tree_path(*repository);
  if (!root) {
    co_return std::unexpected(error_set::new_traced<MetadataOpError>(
        error_set::InvalidArguments{error_set::traced_to_string(root.error())}));
  }
  auto converted = repo_path_from_fs_path(root->string(), path);
  VESK_CO_TRY(repo_path, forward<MetadataOpError>(std::move(converted), "resolving user path"));
  auto finding = node_of_path(std::move(state), std::move(states), std::string(repo_path.text()));
  auto found = co_await std::move(finding);
  VESK_CO_TRY(node, forward<MetadataOpError>(std::move(found), "finding node"));
  // The error carries the path as the caller gave it, not the converted repository path.
  if (!node) co_return std::unexpected(error_set::new_traced<MetadataOpError>(error_set::FileNotFound{path}));
  co_return *node;
}

asio::awaitable<MetadataOpResult<void>> store_staged_after_clear(
    const RepositoryRef& repository, const StateRef& state, const WorkingStateAddresses& addresses) {
  // With a clean header there is nothing new to record, so the call succeeds and both the stored
  // state and the staged anchor stay as they were.
  if (!state_header_is_dirty(*state)) co_return MetadataOpResult<void>{};
  prepare_staged_state(*state, addresses, false);
  auto storing = store_revision_state(state, repository_states(repository));
  auto stored = co_await std::move(storing);
  VESK_CO_TRY(address, forward<MetadataOpError>(std::move(stored), "serializing state"));
  // The anchor comes last because it names the address that storing the state returns; if that
  // store fails, the anchor still names the earlier state.
  auto anchoring = store_staged_anchor(repository, address);
  auto anchored = co_await std::move(anchoring);
  co_return forward<MetadataOpError>(std::move(anchored), "serializing staged anchor");
}

}  // namespace

asio::awaitable<MetadataOpResult<void>> clear_file_metadata(RepositoryRef repository, std::string path) {
  auto anchoring = load_working_state_addresses(repository);
  auto anchors = co_await std::move(anchoring);
  VESK_CO_TRY(addresses, forward<MetadataOpError>(std::move(anchors), "deserializing current anchor"));
  StateRepositoryRef states = repository_states(repository);
  auto opening = deserialize_state(addresses.chosen, *states);
  auto opened = co_await std::move(opening);
  VESK_CO_TRY(state, forward<MetadataOpError>(std::move(opened), "deserializing state"));
  // The helper takes the repository and the path by reference and starts running only when
  // awaited, so both must stay alive and unmoved in this frame until then.
  auto resolving = node_to_clear(repository, state, states, path);
  VESK_CO_TRY(node, co_await std::move(resolving));
  auto loading = load_node_metadata_slot(state, *states, node);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(slot, forward<MetadataOpError>(std::move(loaded), "deserializing metadata block"));
  // A zero address is how a record says it has no metadata: a later read reports no blob, and a
  // later set starts from a new buffer.
  write_node_metadata_address(*state, slot, base::Address{});
  auto storing = store_staged_after_clear(repository, state, addresses);
  co_return co_await std::move(storing);
}

}  // namespace vesk::revision

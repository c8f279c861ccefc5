/*
 * Reads and edits a state's link list, and moves its link merge state and delta block between the
 * state and the object store. An edit works on a private copy: `load_link_list` gives the pending
 * or stored list, the function changes that copy, and `put_link_list` installs it whole as the
 * pending list. `body_mutex` is held just while the list is copied or replaced, not from load to
 * install, so of two overlapping edits the later install would discard the other.
 */
#include "revision/state/state_links.h"

#include <algorithm>
#include <mutex>

#include "base/log/log.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

using error_set::StateError;

constexpr std::string_view kLinksStateTarget = "vesk_revision::state";

// Treats every kind of `ImmutableError` alike: the failure becomes the source of a new
// `StateError` that carries `context`. `header_read_error` in the loading code keeps some kinds
// apart instead.
error_set::Traced<StateError> internal_with_context(error_set::Traced<error_set::ImmutableError>&& e,
                                                    std::string_view context) {
  auto boxed = error_set::into_boxed(std::move(e));
  return error_set::trace_error_with_message<StateError>(std::move(boxed.inner).into_source(), context);
}

asio::awaitable<StateResult<std::vector<LinkEntry>>> read_stored_links(State& s, StateRepository& r) {
  const base::Address address = copy_state_header(s).link_list;
  // A zero address means the header names no list, which counts as a state without links and not
  // as a failure.
  if (is_zero_address(address)) co_return std::vector<LinkEntry>{};
  auto bytes = co_await r.objects().read(base::address_with_zero_id(address));
  if (!bytes) co_return std::unexpected(internal_with_context(std::move(bytes.error()), "Failed to read state data"));
  co_return decode_link_list(**bytes);
}

// An empty optional and an empty list differ here: the first sends the caller to the stored list,
// the second says that the state now has no links.
std::optional<std::vector<LinkEntry>> pending_links(const State& s) {
  std::shared_lock guard(s.body_mutex);
  return s.body.link_list;
}

// Both parts form the key, so an entry with the same link id at another local node does not match.
// The key is captured by value and outlives the arguments.
auto entry_matcher(const base::Id16& link_id, NodeId local_node) {
  return [=](const LinkEntry& e) { return e.link_id == link_id && e.local_node == local_node; };
}

}  // namespace

asio::awaitable<StateResult<std::vector<LinkEntry>>> load_link_list(StateRef state,
                                                                    StateRepository& repository) {
  if (auto pending = pending_links(*state)) co_return std::move(*pending);
  co_return co_await read_stored_links(*state, repository);
}

// Replaces the whole list, so `entries` must also hold the links that did not change. The caller
// must not hold `body_mutex`, which is taken exclusively here.
void put_link_list(State& state, std::vector<LinkEntry> entries) {
  std::unique_lock guard(state.body_mutex);
  state.body.link_list = std::move(entries);
}

asio::awaitable<StateResult<LinkEntry>> find_link_entry(StateRef state, StateRepository& repository,
                                                        base::Id16 link_id, NodeId local_node) {
  VESK_CO_TRY(entries, co_await load_link_list(state, repository));
  auto it = std::find_if(entries.begin(), entries.end(), entry_matcher(link_id, local_node));
  if (it == entries.end()) co_return std::unexpected(error_set::make_traced(StateError(error_set::LinkNotFound{})));
  // The entry is a copy; changing it does not reach the state, for which `update_link_entry` is
  // needed.
  co_return *it;
}

asio::awaitable<StateResult<void>> update_link_entry(StateRef state, StateRepository& repository,
                                                     base::Id16 link_id, NodeId local_node,
                                                     base::Address signature, base::Id16 branch) {
  VESK_LOG_DEBUG(kLinksStateTarget, "Update link with ID {}, local node {}, new signature {}, new branch {}",
                 base::id16_to_hex_string(link_id), local_node,
                 base::address32_to_hex_string(signature), base::id16_to_hex_string(branch));
  VESK_CO_TRY(entries, co_await load_link_list(state, repository));
  auto it = std::find_if(entries.begin(), entries.end(), entry_matcher(link_id, local_node));
  // Leaving before `put_link_list` keeps the state as it was: a failed lookup does not turn the
  // stored list into a pending one.
  if (it == entries.end()) co_return std::unexpected(error_set::make_traced(StateError(error_set::LinkNotFound{})));
  // The link id and local node stay as they are, so the entry is still found under the same key
  // afterwards.
  it->signature = signature;
  it->branch = branch;
  put_link_list(*state, std::move(entries));
  co_return StateResult<void>{};
}

asio::awaitable<StateResult<void>> remove_link_entry(StateRef state, StateRepository& repository,
                                                     base::Id16 link_id, NodeId local_node) {
  VESK_LOG_DEBUG(kLinksStateTarget, "Remove link with ID {}, local node {}", base::id16_to_hex_string(link_id), local_node);
  VESK_CO_TRY(entries, co_await load_link_list(state, repository));
  auto it = std::find_if(entries.begin(), entries.end(), entry_matcher(link_id, local_node));
  if (it == entries.end()) co_return std::unexpected(error_set::make_traced(StateError(error_set::LinkNotFound{})));
  entries.erase(it);
  // Installed even when the list has become empty. With one stored link, removing it leaves a
  // pending list of zero entries, and later loads return that instead of reading the stored link
  // back.
  put_link_list(*state, std::move(entries));
  co_return StateResult<void>{};
}

asio::awaitable<StateResult<void>> store_link_merge_state(StateRef state, StateRepository& repository,
                                                          std::vector<LinkMergeRecord> records) {
  auto written = co_await write_bytes(repository.objects(), encode_link_merge_state(records));
  if (!written) {
    co_return std::unexpected(internal_with_context(std::move(written.error()),
                                                    "Failed to serialize link merge state"));
  }
  // The address is recorded only once the object is written, so a failed write leaves the state
  // naming its earlier merge state. The new records replace the earlier ones and are not merged
  // with them.
  set_state_link_merge_address(*state, *written);
  co_return StateResult<void>{};
}

asio::awaitable<StateResult<std::vector<LinkMergeRecord>>> load_link_merge_state(
    StateRef state, StateRepository& repository) {
  const base::Address address = state_link_merge_address(*state);
  if (is_zero_address(address)) co_return std::vector<LinkMergeRecord>{};
  auto bytes = co_await repository.objects().read(base::address_with_zero_id(address));
  if (!bytes) {
    co_return std::unexpected(internal_with_context(std::move(bytes.error()), "Failed to read link merge state"));
  }
  co_return decode_link_merge_state(**bytes);
}

asio::awaitable<StateResult<SharedBytes>> load_delta_block(StateRef state, StateRepository& repository) {
  // The delta block's address lives in the tree, so the tree must be loaded first; its errors are
  // returned unchanged.
  VESK_CO_TRY(tree, co_await load_tree(state, repository));
  // No zero check is needed, because `read` itself answers the zero address with an empty buffer.
  auto bytes = co_await repository.objects().read(base::address_with_zero_id(tree.delta_block));
  if (!bytes) {
    co_return std::unexpected(internal_with_context(std::move(bytes.error()), "Failed to deserialize delta block"));
  }
  co_return std::move(*bytes);
}

}  // namespace vesk::revision

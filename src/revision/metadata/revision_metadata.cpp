/*
 * Reads and changes the metadata blob named in a revision state's header. A change loads the
 * chosen state, which is the staged one or else the current one, alters the metadata address in
 * memory and stores the result as a new staged state. The order is fixed by the addresses: blob
 * before state, state before anchor. The anchor is written last, so a failure in an earlier step
 * leaves it as it was, and objects already stored are simply not named by it.
 */
#include "revision/metadata/revision_metadata.h"

#include <utility>

#include <fmt/format.h>

#include "revision/anchor/working_state.h"
#include "revision/content/state_content_access.h"
#include "revision/metadata/internal_under.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"

namespace vesk::revision {
namespace {

using error_set::MetadataOpError;
using error_set::MetadataSetError;

// Runs before the first read, because applying the values looks up a value and a type for each
// key. Three keys with three values and two formats are refused, with all three counts in the
// message.
MetadataSetResult<void> check_counts(const MetadataAssignments& assignments) {
  const size_t keys = assignments.keys.size();
  if (keys == assignments.given_values && keys == assignments.given_formats) return {};
  return std::unexpected(error_set::new_traced<MetadataSetError>(error_set::InvalidArguments{
      fmt::format("metadata requires matching keys, values, and formats (got {} keys, {} values, {} formats)", keys,
                  assignments.given_values, assignments.given_formats)}));
}

// The blob a set starts from: none when nothing is staged, else the staged state's.
asio::awaitable<MetadataSetResult<MetadataBlob>> starting_blob(StateRepository& states, const State& state,
                                                               const WorkingStateAddresses& addresses) {
  const base::Address address = state_metadata_address(state);
  // When the state came from the current revision, its metadata is deliberately not carried over:
  // the staged revision starts with a fresh buffer. The zero address is tested here because it
  // names no blob that could be loaded.
  if (addresses.from_current() || is_zero_address(address)) co_return new_metadata_buffer();
  auto loading = load_metadata_blob(states.objects(), address);
  auto loaded = co_await std::move(loading);
  co_return forward<MetadataSetError>(std::move(loaded), "Failed to deserialize metadata");
}

// Stores the changed state as the staged state under the two contexts given; its address.
template <class S>
asio::awaitable<Result<base::Address, S>> store_staged(RepositoryRef repository, StateRef state,
                                                       WorkingStateAddresses addresses, std::string_view state_context,
                                                       std::string_view anchor_context) {
  // Has to come before the state is stored, since it changes the state object that is about to be
  // written.
  prepare_staged_state(*state, addresses, false);
  auto storing = store_revision_state(state, repository_states(repository));
  auto stored = co_await std::move(storing);
  VESK_CO_TRY(address, forward<S>(std::move(stored), state_context));
  // The anchor names the state by the address just returned, so it can only be written now. Until
  // this succeeds, the new state is stored but not staged.
  auto anchoring = store_staged_anchor(repository, address);
  auto anchored = co_await std::move(anchoring);
  VESK_CO_TRY_VOID(forward<S>(std::move(anchored), anchor_context));
  co_return address;
}

}  // namespace

asio::awaitable<MetadataOpResult<std::optional<MetadataBlob>>> read_revision_metadata(RepositoryRef repository,
                                                                                      base::Address address) {
  StateRepositoryRef states = repository_states(std::move(repository));
  auto opening = deserialize_state(address, *states);
  auto opened = co_await std::move(opening);
  VESK_CO_TRY(state, forward<MetadataOpError>(std::move(opened), "deserializing state"));
  const base::Address metadata = state_metadata_address(*state);
  // No metadata is an empty optional and not an error, so callers can tell it from a blob that
  // failed to load.
  if (is_zero_address(metadata)) co_return std::optional<MetadataBlob>();
  auto loading = load_metadata_blob(states->objects(), metadata);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(blob, forward<MetadataOpError>(std::move(loaded), "deserializing metadata"));
  co_return std::optional<MetadataBlob>(std::move(blob));
}

asio::awaitable<MetadataSetResult<MetadataBlob>> set_revision_metadata(RepositoryRef repository,
                                                                       MetadataAssignments assignments) {
  VESK_CO_TRY_VOID(check_counts(assignments));
  auto anchoring = load_working_state_addresses(repository);
  auto anchors = co_await std::move(anchoring);
  if (!anchors) {
    co_return std::unexpected(
        internal_under<MetadataSetError>(std::move(anchors.error()), "Failed to deserialize current revision anchor"));
  }
  StateRepositoryRef states = repository_states(repository);
  // `chosen` is the staged state when there is one, else the current state, which then serves as
  // the base of the new staged state.
  auto opening = deserialize_state(anchors->chosen, *states);
  auto opened = co_await std::move(opening);
  VESK_CO_TRY(state, forward<MetadataSetError>(std::move(opened), "Failed to deserialize state"));
  // The helper takes references, which stay valid because the objects live in this coroutine until
  // it has finished.
  auto starting = starting_blob(*states, *state, *anchors);
  VESK_CO_TRY(start, co_await std::move(starting));
  // The content of `Binary` files is stored during this step, before the blob that refers to it is
  // written.
  auto applying = apply_metadata_values(repository, std::move(start), std::move(assignments));
  VESK_CO_TRY(blob, co_await std::move(applying));
  auto writing = store_metadata_blob(states->objects(), blob);
  auto written = co_await std::move(writing);
  VESK_CO_TRY(address, forward<MetadataSetError>(std::move(written), "Failed to write metadata"));
  // Changes only the state in memory; the staged revision sees the new blob once the state and its
  // anchor are stored below.
  set_state_metadata_address(*state, address);
  auto storing = store_staged<MetadataSetError>(repository, state, *anchors, "Failed to serialize revision state",
                                                "Failed to serialize staged revision anchor");
  VESK_CO_TRY_VOID(co_await std::move(storing));
  // The blob is returned as it was stored, which saves the caller from reading it back.
  co_return std::move(blob);
}

// Replaces the address in the header and leaves the old blob in the store. It does not test
// whether there was metadata or a staged state, so a staged state is stored in any case, built
// from the current one if nothing was staged.
asio::awaitable<MetadataOpResult<base::Address>> clear_revision_metadata(RepositoryRef repository) {
  auto anchoring = load_working_state_addresses(repository);
  auto anchors = co_await std::move(anchoring);
  VESK_CO_TRY(addresses, forward<MetadataOpError>(std::move(anchors), "deserializing current anchor"));
  StateRepositoryRef states = repository_states(repository);
  auto opening = deserialize_state(addresses.chosen, *states);
  auto opened = co_await std::move(opening);
  VESK_CO_TRY(state, forward<MetadataOpError>(std::move(opened), "deserializing state"));
  // The zero address is what the read above takes as no metadata.
  set_state_metadata_address(*state, base::Address{});
  auto storing = store_staged<MetadataOpError>(repository, state, addresses, "serializing state",
                                               "serializing staged anchor");
  co_return co_await std::move(storing);
}

}  // namespace vesk::revision

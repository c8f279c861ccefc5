/*
 * Lists the addresses behind one object by asking the local store for its entry and, when the
 * header says it is a fragment list, reading that list and expanding its parts. The expansion
 * recurses through `run_state_tasks`, which calls `collect_object_fragments` again for each part,
 * so nested lists unfold level by level. An object's own address is added only after everything
 * below it has been collected.
 */
#include "revision/collect/object_fragments.h"

#include <utility>

#include "revision/collect/state_tasks.h"
#include "storage/fragment/fragment_list.h"
#include "storage/read/read_fragment_healing.h"

namespace vesk::revision {
namespace {

// The parts a list fragment names, each with the list's id. A list that cannot be read fails: its
// parts would be missing from what is uploaded or fetched.
asio::awaitable<StateResult<std::vector<base::AddressWithId>>> list_parts(const RepositoryObjects& repository,
                                                                          const base::AddressWithId& list) {
  storage::StoreOptions options = repository.store_options();
  storage::StoreHandle store = repository.immutable_store();
  const storage::PartitionId partition = repository.repository_id().bytes;
  storage::RemoteSource remote = repository.remote_session_source();
  auto reading = storage::read_fragment_healing(std::move(options), std::move(store), partition, list,
                                                std::move(remote));
  auto read = co_await std::move(reading);
  VESK_CO_TRY(fragment, forward<error_set::StateError>(std::move(read), "loading fragment"));
  const auto payload = fragment.payload.span();
  const size_t count = storage::fragment_list_length(payload);
  std::vector<base::AddressWithId> parts;
  parts.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    parts.push_back(base::AddressWithId{storage::fragment_list_entry(payload, i).address, list.id});
  }
  co_return parts;
}

// The mark counts only on a full match; a weaker match leaves the object in the result even if its
// header carries the flag.
bool flagged_entry(const storage::QueryAnswer& answer) {
  return answer.match == storage::QueryMatch::MatchFull && answer.header.has(storage::kEntryRemoteHeld);
}

}  // namespace

asio::awaitable<StateResult<std::optional<std::vector<base::AddressWithId>>>> collect_object_fragments(
    RepositoryObjectsRef repository, base::AddressWithId address, bool skip_flagged) {
  using Listed = std::optional<std::vector<base::AddressWithId>>;
  const storage::StoreHandle store = repository->immutable_store();
  const storage::PartitionId partition = repository->repository_id().bytes;
  auto answer = co_await store->query(partition, address, storage::QueryMatch::MatchFull);
  // This comes before the flag test, so an object without an answer is listed even with
  // `skip_flagged`.
  if (!answer) co_return Listed(std::vector<base::AddressWithId>{address});

  std::vector<base::AddressWithId> fragments;
  if (answer->header.is_list()) {
    VESK_CO_TRY(parts, co_await list_parts(*repository, address));
    // The result holds the parts and what lies below them, but not this list's own address, which
    // is decided separately below.
    VESK_CO_TRY(below, co_await run_state_tasks(repository, std::move(parts), skip_flagged));
    fragments = std::move(below);
  }
  // For a list L with plain parts A and B this gives A, B (in finishing order), then L; if only L
  // is flagged, it gives A and B.
  if (!(skip_flagged && flagged_entry(*answer))) fragments.push_back(address);
  // Reached with nothing, for example, by a flagged plain fragment under `skip_flagged`.
  if (fragments.empty()) co_return Listed();
  co_return Listed(std::move(fragments));
}

}  // namespace vesk::revision

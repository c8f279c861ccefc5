/*
 * Works out what kind of value each entry of a key-value bucket holds and rebuilds the bucket with
 * that kind written into its keys. A value that the local store or the server holds as content is
 * loaded and judged by its metadata keys or as a state; any other value is judged by its zero
 * bytes and by looking up the id it may carry. Both routes leave their finding in the entry's
 * `partition`, which moves into the key only when the new bucket is assembled. Failed lookups and
 * loads merely steer an entry to the next test, so only an unreadable bucket ends in an error.
 */
#include "revision/repository/mutable_classify.h"

#include <algorithm>
#include <exception>
#include <string>

#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/repository/store_keys.h"
#include "revision/state/content_object_store.h"
#include "revision/state/state_load.h"
#include "storage/local/bucket_slots.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kTarget = "vesk_revision::store::mutable";

using storage::StorePartition;

// The form a metadata value must have for its key to say what the blob is.
enum class ValueForm { Any, Bytes1, Bytes16, Bytes32, Text };

struct TellingKey {
  std::string_view key;
  ValueForm form;
};

// One of these keys in its required form is enough to mark a blob. "stack" counts with any value,
// while a "parent" of 5 bytes is passed over, so an unrelated entry of the same name does not
// decide the kind.
constexpr TellingKey kBranchKeys[] = {{"stack", ValueForm::Any},
                                      {"parent", ValueForm::Bytes16},
                                      {"branch-point", ValueForm::Bytes32},
                                      {"category", ValueForm::Text},
                                      {"protect", ValueForm::Bytes1}};
constexpr TellingKey kRepositoryKeys[] = {{"default-branch", ValueForm::Bytes16}, {"description", ValueForm::Text}};

// Text goes through the string getter, so a value that getter rejects counts as absent; the other
// forms look only at presence and size.
bool counts(const MetadataBlob& blob, const TellingKey& telling) {
  if (telling.form == ValueForm::Text) return metadata_blob_get_str(blob, telling.key).has_value();
  auto value = metadata_blob_find(blob, telling.key);
  if (!value) return false;
  switch (telling.form) {
    case ValueForm::Bytes1:
      return value->size() == 1;
    case ValueForm::Bytes16:
      return value->size() == 16;
    case ValueForm::Bytes32:
      return value->size() == 32;
    default:
      return true;
  }
}

template <size_t N>
bool any_counts(const MetadataBlob& blob, const TellingKey (&keys)[N]) {
  return std::any_of(std::begin(keys), std::end(keys), [&](const TellingKey& k) { return counts(blob, k); });
}

// `first` must not exceed the value's 32 bytes, since the iterator is advanced without a check.
bool zero_from(const storage::MutableValue& value, size_t first) {
  return std::all_of(value.begin() + static_cast<ptrdiff_t>(first), value.end(), [](uint8_t b) { return b == 0; });
}

std::string hex32(const std::array<uint8_t, 32>& bytes) {
  base::Address address;
  address.bytes = bytes;
  return base::address32_to_hex_string(address);
}

base::Address value_address(const storage::MutableValue& value) {
  base::Address address;
  address.bytes = value;
  return address;
}

// The entry's repository over the same stores, so that its blobs and states can be loaded.
std::shared_ptr<ContentStateRepository> scope_repository(const MutableStoreEntry& entry,
                                                         const MutableClassifyStores& stores) {
  // Without `remote_reads` the access has no remote, and loads can draw on the local store alone.
  ContentStoreAccess access;
  access.store = stores.immutable_store;
  access.partition = entry.scope;
  if (stores.remote_reads) access.remote = stores.remote_reads(entry.scope);
  return std::make_shared<ContentStateRepository>(entry.scope, std::move(access));
}

asio::awaitable<bool> locally_stored(const MutableStoreEntry& entry, const MutableClassifyStores& stores) {
  // The value is a bare hash without an id, so the query uses a zero id and accepts any match
  // except `MatchNone`. A failed query counts as not stored, which sends the entry on to the
  // server check.
  auto answer = co_await stores.immutable_store->query(
      entry.scope.bytes, base::address_with_zero_id(value_address(entry.value)), storage::QueryMatch::MatchHash);
  co_return answer && answer->match != storage::QueryMatch::MatchNone;
}

asio::awaitable<bool> remotely_stored(const MutableStoreEntry& entry, const MutableClassifyStores& stores) {
  if (!stores.remote_holds) co_return false;
  try {
    // An exception here must not end the whole bucket: the entry is treated as not held and goes
    // on to the id test.
    co_return co_await stores.remote_holds(entry.scope, value_address(entry.value));
  } catch (const std::exception&) {
    co_return false;
  }
}

asio::awaitable<bool> held_locally(storage::LocalMutableStore& store, const base::Id16& scope,
                                   const MutableStoreKey& key) {
  // A failed read and an absent value both come back without a value, so both mean "not held".
  auto value = co_await lookup_local_mutable_value(store, scope, key.hash);
  co_return value.has_value();
}

storage::MutableEntry store_entry(const MutableStoreEntry& entry) {
  storage::MutableEntry out;
  out.partition = entry.scope.bytes;
  out.key = entry.key;
  // The partition replaces the third byte of the hash, which can change how the key sorts against
  // its neighbours.
  out.key[2] = static_cast<uint8_t>(entry.partition);
  out.value = entry.value;
  return out;
}

}  // namespace

MetadataResult<std::span<const uint8_t>> metadata_blob_find(const MetadataBlob& blob, std::string_view key) {
  return metadata_blob_get(blob, key);
}

asio::awaitable<storage::StoreResult<storage::MutableValue>> lookup_local_mutable_value(
    storage::LocalMutableStore& store, base::Id16 scope, storage::KeyHash key) {
  try {
    // The lambda refers to this coroutine's own parameters; they stay alive because the frame is
    // suspended until the blocking call has finished. Exceptions become store errors, so callers
    // need to test only the result.
    co_return co_await base::run_blocking([&] { return store.find_stored_now(scope.bytes, key); });
  } catch (const std::exception& failure) {
    co_return std::unexpected(storage::store_error(failure.what()));
  }
}

asio::awaitable<void> classify_immutable_value(MutableStoreEntry& entry, const MutableClassifyStores& stores) {
  auto repository = scope_repository(entry, stores);
  const base::Address address = value_address(entry.value);
  // A blob that does not load is no failure here, since the value may still address a state.
  // Branch keys are tested before repository keys, so a blob with both kinds becomes branch
  // metadata.
  auto blob = co_await load_metadata_blob(repository->objects(), address);
  if (blob && any_counts(*blob, kBranchKeys)) {
    VESK_LOG_DEBUG(kTarget, "Mutable key {} found to be branch metadata", hex32(entry.key));
    entry.partition = StorePartition::BranchMetadata;
    co_return;
  }
  if (blob && any_counts(*blob, kRepositoryKeys)) {
    VESK_LOG_DEBUG(kTarget, "Mutable key {} found to be repository metadata", hex32(entry.key));
    entry.partition = StorePartition::RepositoryMetadata;
    co_return;
  }
  auto state = co_await deserialize_state(address, *repository);
  // Loading as a state is not enough: one whose body address is zero is not taken for a branch's
  // latest state and falls through to `Untyped`.
  if (state && !is_zero_address((*state)->body.address)) {
    VESK_LOG_DEBUG(kTarget, "Mutable key {} found to be branch latest pointer", hex32(entry.key));
    entry.partition = StorePartition::BranchLatestPointer;
    co_return;
  }
  VESK_LOG_DEBUG(kTarget, "Mutable key {} found to be immutable untyped: {}", hex32(entry.key), hex32(entry.value));
  entry.partition = StorePartition::Untyped;
}

asio::awaitable<void> classify_id_value(MutableStoreEntry& entry, const MutableClassifyStores& stores) {
  // Set first, so that every early return below already leaves a valid answer.
  entry.partition = StorePartition::Untyped;
  // A zero value or a plain 64-bit number (a counter, a timestamp).
  if (zero_from(entry.value, 8)) co_return;
  // A 16-byte id fills bytes 0 to 15, so a non-zero byte at 20, for example, rules one out. An id
  // whose bytes 8 to 15 are all zero never gets this far, as the test above has already taken it
  // for a number.
  if (!zero_from(entry.value, 16)) {
    VESK_LOG_DEBUG(kTarget, "Mutable key {} found to be non-immutable untyped: {}", hex32(entry.key),
                   hex32(entry.value));
    co_return;
  }
  base::Id16 id;
  std::copy_n(entry.value.begin(), id.bytes.size(), id.bytes.begin());
  const std::string id_text = base::id16_to_hex_string(id);
  VESK_LOG_DEBUG(kTarget, "Lookup branch metadata for {}", id_text);
  // The key is built from the scope and the id together, whereas the repository key further down
  // takes the id alone; both are looked up within the entry's scope.
  const MutableStoreKey branch_key = branch_store_key(kStoreKeyNamespace, "branch-metadata", entry.scope, id);
  const bool branch = co_await held_locally(*stores.mutable_store, entry.scope, branch_key);
  if (branch) {
    VESK_LOG_DEBUG(kTarget, "Mutable key {} found to be branch name -> ID: {}", hex32(entry.key), id_text);
    entry.partition = StorePartition::BranchId;
    co_return;
  }
  const MutableStoreKey repository_key = repository_value_store_key(kStoreKeyNamespace, "repository-metadata", id);
  const bool repository = co_await held_locally(*stores.mutable_store, entry.scope, repository_key);
  if (repository) {
    VESK_LOG_DEBUG(kTarget, "Mutable key {} found to be repository name -> ID: {}", hex32(entry.key), id_text);
    entry.partition = StorePartition::RepositoryId;
    co_return;
  }
  VESK_LOG_DEBUG(kTarget, "Mutable key {} found to be non-immutable untyped: {}", hex32(entry.key),
                 hex32(entry.value));
}

asio::awaitable<storage::StoreResult<storage::MutableBucket>> classify_mutable_entries(
    uint8_t group, uint32_t bucket, MutableClassifyStores stores) {
  storage::StoreResult<storage::MutableBucket> read;
  try {
    // Works on a copy of the bucket, so the awaits in the loop below do not depend on the store's
    // own entries staying put.
    read = co_await base::run_blocking([&] { return stores.mutable_store->copy_bucket_now(group, bucket); });
  } catch (const std::exception& failure) {
    read = std::unexpected(storage::store_error(failure.what()));
  }
  if (!read) co_return std::unexpected(std::move(read.error()));

  storage::MutableBucket upgraded;
  upgraded.loaded = true;
  upgraded.entries.reserve(read->entries.size());
  for (const storage::MutableEntry& stored : read->entries) {
    MutableStoreEntry entry;
    entry.scope.bytes = stored.partition;
    entry.key = stored.key;
    entry.value = stored.value;
    // The local store is asked first, and the server only for content missing there, which spares
    // a request for each value found locally.
    bool content = co_await locally_stored(entry, stores);
    if (!content) content = co_await remotely_stored(entry, stores);
    if (content) {
      co_await classify_immutable_value(entry, stores);
    } else {
      co_await classify_id_value(entry, stores);
    }
    upgraded.entries.push_back(store_entry(entry));
  }
  // Sorted last, because the partition bytes have changed the keys. The entries keep their
  // positions, and the index alone carries the order.
  upgraded.index = storage::key_order(upgraded.entries, storage::mutable_entry_less);
  co_return upgraded;
}

}  // namespace vesk::revision

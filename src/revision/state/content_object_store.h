// The objects of revision states kept in a repository's content store: reads and writes go through
// the fragment engine (content above one fragment is stored as, and reassembled from, fragment
// lists) to the repository's `ImmutableStore`, under the repository's partition, fetching what is
// missing from the repository's server when one is given. Safe to share between tasks.
#pragma once

#include <functional>
#include <memory>

#include "revision/state/state_repository.h"
#include "storage/read/store_options.h"
#include "storage/storage_client.h"
#include "storage/write/local_store_access.h"
#include "storage/write/store_fragment.h"
#include "storage/write/write_tracker.h"

namespace vesk::revision {

// What a repository hands to the state code for its content store.
struct ContentStoreAccess {
  storage::StoreHandle store;
  base::Id16 partition;             // the repository id
  storage::RemoteSource remote;     // none: local objects only; writes use it when `write_options.remote` is set
  storage::TrackerHandle tracker;   // none: every write completes before it returns
  storage::StoreOptions read_options;
  storage::FragmentWriteOptions write_options;  // the state marks are set over these
};

class ContentObjectStore final : public StateObjectStore {
 public:
  explicit ContentObjectStore(ContentStoreAccess access) : access_(std::move(access)) {}

  asio::awaitable<ObjectResult> read_at_most(base::AddressWithId address,
                                             std::optional<uint64_t> max_size) override;
  asio::awaitable<Result<ByteBuffer, error_set::ImmutableError>> read_owned(base::AddressWithId address) override;
  asio::awaitable<AddressResult> write(SharedBytes content, StateWriteMarks marks) override;
  asio::awaitable<void> fetch_into_local(base::AddressWithId address) override;
  asio::awaitable<bool> contains(base::Address address) override;
  asio::awaitable<ChildrenResult> fragment_list_children(base::AddressWithId address) override;

 private:
  asio::awaitable<Result<storage::SharedBytes, error_set::ImmutableError>> read_bytes(base::AddressWithId address,
                                                                                     std::optional<uint64_t> max_size);

  ContentStoreAccess access_;
};

// Opens the repository that a link node mounts, by its id.
using LinkedRepositoryOpener =
    std::function<asio::awaitable<Result<StateRepositoryRef, error_set::StateError>>(base::Id16)>;

// A repository as the state code sees it, over its content store. Without an opener, a linked
// repository is reported as `RepositoryNotFound`.
class ContentStateRepository final : public StateRepository {
 public:
  ContentStateRepository(base::Id16 id, ContentStoreAccess access,
                         LinkedRepositoryOpener open_linked = {})
      : id_(id), objects_(std::move(access)), open_linked_(std::move(open_linked)) {}

  base::Id16 repository_id() const override { return id_; }
  StateObjectStore& objects() override { return objects_; }
  asio::awaitable<Result<StateRepositoryRef, error_set::StateError>> connect_linked(
      base::Id16 linked) override;

 private:
  base::Id16 id_;
  ContentObjectStore objects_;
  LinkedRepositoryOpener open_linked_;
};

}  // namespace vesk::revision

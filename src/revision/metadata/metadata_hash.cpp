/*
 * Finds and replaces the address of the current metadata blob of a repository or a branch through
 * two shared routines, `load_hash` and `swap_hash`. Both work against `MetadataOwner`, whose
 * subclasses supply the server calls, the local record and the error texts. A load takes the
 * server's answer when there is one and otherwise the local record. A change needs a connection,
 * uploads first, swaps second and records last, so no address is published before its content was
 * uploaded. The exported load and swap functions build the owner on their own coroutine frame and
 * await the shared routine.
 */
#include "revision/metadata/metadata_hash.h"

#include <optional>
#include <string_view>
#include <utility>

#include "error_set/convert.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/branch/branch_values.h"
#include "revision/content/storage_bridge.h"
#include "revision/metadata/metadata_service.h"
#include "revision/metadata/metadata_upload.h"
#include "revision/repository/remote_connect.h"
#include "revision/repository/repository_metadata.h"
#include "revision/repository/store_keys.h"

namespace vesk::revision {
namespace {

using error_set::MetadataAccessError;

// Context for a failed connection in `swap_hash`, which cannot go on without the server;
// `ask_server` treats the same failure as no answer.
constexpr std::string_view kRemoteConnectionRequired = "remote connection required";

// The first three texts are context added to an error that is passed on, while
// `modified_concurrently` is the whole message of a new one.
struct OwnerTexts {
  std::string_view loading_hash;
  std::string_view connecting_service;
  std::string_view swap;
  std::string_view modified_concurrently;
};

// The texts are matched to the fields by position and share one type, so two in the wrong order
// would still compile.
constexpr OwnerTexts kRepositoryTexts{"loading repository metadata hash", "connecting to repository service",
                                      "repository metadata CAS", "repository metadata was modified concurrently"};
constexpr OwnerTexts kBranchTexts{"loading branch metadata hash", "connecting to revision service",
                                  "branch metadata CAS", "branch metadata was modified concurrently"};

// What differs between the metadata of a repository and that of a branch: where the address lives
// on the server and locally. Lives on its caller's frame while the caller awaits it.
class MetadataOwner {
 public:
  explicit MetadataOwner(RepositoryRef repository) : repository_(std::move(repository)) {}
  virtual ~MetadataOwner() = default;

  virtual const OwnerTexts& texts() const = 0;
  virtual storage::Task<storage::TransportResult<base::Address>> server_get(MetadataService& service) = 0;
  // The outcome has two layers: an error means the exchange itself failed, while a result with
  // `applied` false means the server refused the swap.
  virtual storage::Task<storage::TransportResult<MetadataSwap>> server_swap(MetadataService& service,
                                                                            base::Address expected,
                                                                            base::Address updated) = 0;
  // The recorded address; none when nothing (or zeros) is recorded.
  virtual asio::awaitable<MetadataCallResult<std::optional<base::Address>>> local_load() = 0;
  virtual asio::awaitable<MetadataCallResult<void>> local_record(base::Address hash) = 0;

  const RepositoryRef& repository() const { return repository_; }

 private:
  RepositoryRef repository_;
};

class RepositoryOwner final : public MetadataOwner {
 public:
  using MetadataOwner::MetadataOwner;

  const OwnerTexts& texts() const override { return kRepositoryTexts; }
  storage::Task<storage::TransportResult<base::Address>> server_get(MetadataService& service) override {
    co_return co_await service.repository_metadata_get(repository()->repository_id());
  }
  storage::Task<storage::TransportResult<MetadataSwap>> server_swap(MetadataService& service, base::Address expected,
                                                                    base::Address updated) override {
    co_return co_await service.repository_metadata_set(repository()->repository_id(), expected, updated);
  }
  asio::awaitable<MetadataCallResult<std::optional<base::Address>>> local_load() override {
    const base::Id16 id = repository()->repository_id();
    const MutableStoreKey key = repository_metadata_key(id);
    auto loading = repository()->mutable_store()->get(to_partition(id), key.hash, key.key_type());
    auto loaded = co_await std::move(loading);
    if (!loaded) {
      // A missing record is an ordinary state, not a failure: it becomes none, which `load_hash`
      // turns into the all-zero address.
      if (loaded.error().inner.is<error_set::AddressNotFound>()) co_return std::nullopt;
      co_return std::unexpected(error_set::forward_failure<MetadataAccessError>(
          std::move(loaded.error()), "Failed to load repository metadata", std::source_location::current()));
    }
    base::Address hash;
    hash.bytes = *loaded;
    // Zeros stand for no blob. `load_hash` can record them when the server answers with zeros, and
    // such a record must read the same as a missing one.
    if (hash == base::Address{}) co_return std::nullopt;
    co_return hash;
  }
  asio::awaitable<MetadataCallResult<void>> local_record(base::Address hash) override {
    // Goes through the exported function so that its write token check applies here too.
    auto recording = record_repository_metadata_hash(repository(), hash);
    co_return co_await std::move(recording);
  }
};

class BranchOwner final : public MetadataOwner {
 public:
  BranchOwner(RepositoryRef repository, base::Id16 branch) : MetadataOwner(std::move(repository)), branch_(branch) {}

  const OwnerTexts& texts() const override { return kBranchTexts; }
  storage::Task<storage::TransportResult<base::Address>> server_get(MetadataService& service) override {
    co_return co_await service.branch_metadata_get(repository()->repository_id(), branch_);
  }
  storage::Task<storage::TransportResult<MetadataSwap>> server_swap(MetadataService& service, base::Address expected,
                                                                    base::Address updated) override {
    co_return co_await service.branch_metadata_set(repository()->repository_id(), branch_, expected, updated);
  }
  asio::awaitable<MetadataCallResult<std::optional<base::Address>>> local_load() override {
    auto loading = load_branch_value(repository(), kBranchMetadataValue, branch_);
    auto loaded = co_await std::move(loading);
    if (loaded) co_return *loaded;
    // A branch without a recorded value counts as one without metadata, so a local read gives the
    // all-zero address. Any other error is converted and passed on.
    if (loaded.error().inner.is<error_set::BranchNotFound>()) co_return std::nullopt;
    co_return std::unexpected(error_set::convert_into<MetadataAccessError>(std::move(loaded.error())));
  }
  asio::awaitable<MetadataCallResult<void>> local_record(base::Address hash) override {
    auto recording = store_branch_metadata_address(repository(), BranchValueWrite{branch_, hash});
    auto recorded = co_await std::move(recording);
    if (!recorded) co_return std::unexpected(error_set::convert_into<MetadataAccessError>(std::move(recorded.error())));
    co_return MetadataCallResult<void>{};
  }

 private:
  base::Id16 branch_;
};

// The server's address, or none when there is no usable connection or the server did not answer.
asio::awaitable<std::optional<base::Address>> ask_server(MetadataOwner& owner) {
  auto connecting = get_remote_connection(*owner.repository());
  auto connection = co_await std::move(connecting);
  // The error is dropped here and at the two checks below: a read can still be served from the
  // local record, so `load_hash` needs to know only that no answer came.
  if (!connection) co_return std::nullopt;
  auto service = metadata_service_of(**connection);
  if (!service) co_return std::nullopt;
  auto asking = owner.server_get(**service);
  auto answer = co_await std::move(asking);
  if (!answer) co_return std::nullopt;
  co_return *answer;
}

// Suppose the local record holds A and the server answers B: B is recorded and returned. With no
// answer, or with `local_only`, the result is A, and without a record it is all zeros. The caller
// cannot tell from the result which source it came from.
asio::awaitable<MetadataCallResult<base::Address>> load_hash(MetadataOwner& owner, bool local_only) {
  if (!local_only) {
    auto asking = ask_server(owner);
    auto server = co_await std::move(asking);
    // Tests whether an answer came, not whether the address is non-zero. A server that answers
    // zeros has no metadata, and that wins over an older local address.
    if (server) {
      // Kept for later reads that get no answer. The address is already known, so a context that
      // cannot record it, such as a repository opened without the write token, can still read.
      auto recording = owner.local_record(*server);
      (void)co_await std::move(recording);
      co_return *server;
    }
  }
  // A local failure matters only from here on, because the local record is not read once the
  // server has answered.
  auto loading = owner.local_load();
  auto local = co_await std::move(loading);
  VESK_CO_TRY(recorded, forward(std::move(local), owner.texts().loading_hash));
  co_return recorded.value_or(base::Address{});
}

// `expected` is the address the change started from and `updated` that of `blob`. If the server
// moved from A to C in the meantime, a swap from A to B is refused. The span does not own its
// bytes, so they must stay valid until the await ends.
asio::awaitable<MetadataCallResult<void>> swap_hash(MetadataOwner& owner, base::Address expected,
                                                    base::Address updated, std::span<const uint8_t> blob) {
  auto connecting = get_remote_connection(*owner.repository());
  auto connected = co_await std::move(connecting);
  VESK_CO_TRY(connection, forward<MetadataAccessError>(std::move(connected), kRemoteConnectionRequired));
  // Must finish before the swap: once the server hands out `updated`, other readers can ask for
  // the blob behind it. A failure here or in getting the service leaves the server's address as it
  // was.
  auto uploading = upload_metadata_content(owner.repository(), blob, updated);
  VESK_CO_TRY_VOID(co_await std::move(uploading));
  VESK_CO_TRY(service, forward<MetadataAccessError>(metadata_service_of(*connection), owner.texts().connecting_service));
  auto swapping = owner.server_swap(*service, expected, updated);
  auto swapped = co_await std::move(swapping);
  VESK_CO_TRY(swap, forward<MetadataAccessError>(std::move(swapped), owner.texts().swap));
  // The server's address was not `expected`. Repeating the call with the same arguments would not
  // help, since the new blob was built on other content than the server now holds.
  if (!swap.applied) {
    co_return std::unexpected(error_set::internal_from_text<MetadataAccessError>(owner.texts().modified_concurrently));
  }
  // The change already stands on the server, so a failure to record it is not reported as a failed
  // change. A later load that reaches the server records the address again.
  auto recording = owner.local_record(updated);
  (void)co_await std::move(recording);
  co_return MetadataCallResult<void>{};
}

}  // namespace

// The repository id gives both the partition and the key. `RepositoryOwner::local_load` reads with
// the same pair, so the two must change together.
asio::awaitable<MetadataCallResult<void>> record_repository_metadata_hash(RepositoryRef repository,
                                                                          base::Address hash) {
  const base::Id16 id = repository->repository_id();
  const MutableStoreKey key = repository_metadata_key(id);
  // Checked before the store is touched, so a refused call leaves the old record in place.
  if (!holds_write_token(*repository)) {
    co_return std::unexpected(error_set::new_traced<MetadataAccessError>(error_set::WriteRequired{}));
  }
  auto storing = repository->mutable_store()->store(to_partition(id), key.hash, key.key_type(), hash.bytes);
  auto stored = co_await std::move(storing);
  co_return forward<MetadataAccessError>(std::move(stored), "Failed to store repository metadata");
}

asio::awaitable<MetadataCallResult<base::Address>> load_repository_metadata_hash(RepositoryRef repository,
                                                                                 bool local_only) {
  // `load_hash` takes the owner by reference, so the owner lives in this frame and the load is
  // awaited here. Handing the awaitable back unawaited would leave it with a dangling reference.
  RepositoryOwner owner(std::move(repository));
  auto loading = load_hash(owner, local_only);
  co_return co_await std::move(loading);
}

asio::awaitable<MetadataCallResult<void>> set_repository_metadata(RepositoryRef repository, base::Address expected,
                                                                  base::Address updated,
                                                                  std::span<const uint8_t> blob) {
  RepositoryOwner owner(std::move(repository));
  auto swapping = swap_hash(owner, expected, updated, blob);
  co_return co_await std::move(swapping);
}

asio::awaitable<MetadataCallResult<base::Address>> load_branch_metadata_hash(RepositoryRef repository,
                                                                             base::Id16 branch, bool local_only) {
  BranchOwner owner(std::move(repository), branch);
  auto loading = load_hash(owner, local_only);
  co_return co_await std::move(loading);
}

asio::awaitable<MetadataCallResult<void>> swap_branch_metadata(RepositoryRef repository, base::Id16 branch,
                                                               base::Address expected, base::Address updated,
                                                               std::span<const uint8_t> blob) {
  BranchOwner owner(std::move(repository), branch);
  // The owner must outlive this await, as in the load functions, and so must the caller's bytes
  // behind `blob`.
  auto swapping = swap_hash(owner, expected, updated, blob);
  co_return co_await std::move(swapping);
}

}  // namespace vesk::revision

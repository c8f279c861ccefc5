// Doubles for the branch tests: a key-value store held in memory that can be told to fail, a
// revision service whose branch records and revision pages each test fills, a connection that
// hands it out, and repositories over them (writable or not, connected or offline).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "base/runtime/runtime.h"
#include "error_set/traced_text.h"
#include "revision/branch/branch_errors.h"
#include "revision/repository/remote_connect.h"
#include "revision/repository/store_keys.h"
#include "revision/repository/write_token.h"
#include "storage/local/immutable_store.h"
#include "storage/write/support/memory_store.h"
#include "../repository/repository_fixture.h"
#include "../util/temp_dir.h"
#include "../util/trace_check.h"

namespace vesk::revision::testing {

inline error_set::Traced<error_set::LocalStoreError> store_failure(error_set::ErrorKind kind) {
  using error_set::LocalStoreError;
  switch (kind) {
    case error_set::ErrorKind::Disconnected:
      return error_set::new_traced<LocalStoreError>(error_set::Disconnected{});
    case error_set::ErrorKind::SlowDown:
      return error_set::new_traced<LocalStoreError>(error_set::SlowDown{});
    case error_set::ErrorKind::AddressNotFound:
      return error_set::new_traced<LocalStoreError>(error_set::AddressNotFound{});
    default:
      return error_set::internal_from_text<LocalStoreError>("disk on fire");
  }
}

// A key-value store in memory. A missing or all-zero value is `AddressNotFound`; `fail_gets` and
// `fail_stores` make every get or store fail with that kind.
class MemoryMutableStore : public storage::MutableStore {
 public:
  using Key = std::tuple<storage::PartitionId, storage::KeyHash, uint32_t>;

  asio::awaitable<storage::StoreResult<storage::MutableValue>> get(storage::PartitionId partition,
                                                                   storage::KeyHash key,
                                                                   uint32_t key_type) override {
    ++gets;
    if (fail_gets) co_return std::unexpected(store_failure(*fail_gets));
    std::lock_guard lock(mutex_);
    auto it = values_.find({partition, key, key_type});
    if (it == values_.end() || it->second == storage::MutableValue{}) {
      co_return std::unexpected(store_failure(error_set::ErrorKind::AddressNotFound));
    }
    co_return it->second;
  }
  asio::awaitable<storage::StoreResult<void>> store(storage::PartitionId partition, storage::KeyHash key,
                                                    uint32_t key_type, storage::MutableValue value) override {
    ++stores;
    if (fail_stores) co_return std::unexpected(store_failure(*fail_stores));
    if (fail_store_key && *fail_store_key == key) {
      co_return std::unexpected(store_failure(error_set::ErrorKind::Internal));
    }
    std::lock_guard lock(mutex_);
    values_[{partition, key, key_type}] = value;
    co_return storage::StoreResult<void>{};
  }
  asio::awaitable<storage::StoreResult<storage::MutableValue>> compare_and_swap(storage::PartitionId,
                                                                                storage::KeyHash,
                                                                                storage::MutableValue,
                                                                                storage::MutableValue,
                                                                                uint32_t) override {
    co_return std::unexpected(store_failure(error_set::ErrorKind::Internal));
  }
  // The values of `key_type` in `partition` (every partition when it is all zero), `fail_gets` failing it.
  asio::awaitable<storage::StoreResult<storage::MutableListing>> list(storage::PartitionId partition,
                                                                      uint32_t key_type) override {
    if (fail_gets) co_return std::unexpected(store_failure(*fail_gets));
    auto [sender, listing] = base::unbounded_channel<storage::StoreResult<storage::MutableListItem>>();
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : values_) {
      const auto& [held_partition, hash, held_type] = key;
      const bool any_partition = partition == storage::PartitionId{};
      if ((any_partition || held_partition == partition) && held_type == key_type && value != storage::MutableValue{}) {
        sender.try_send(storage::MutableListItem{hash, value});
      }
    }
    co_return std::move(listing);
  }
  asio::awaitable<storage::StoreResult<void>> flush(bool) override { co_return storage::StoreResult<void>{}; }

  // The stored value under `key` of `repository`, zeros included; nothing when never stored.
  std::optional<storage::MutableValue> raw(const base::Id16& repository, const MutableStoreKey& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find({repository.bytes, key.hash, key.key_type()});
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  void put(const base::Id16& repository, const MutableStoreKey& key, storage::MutableValue value) {
    std::lock_guard lock(mutex_);
    values_[{repository.bytes, key.hash, key.key_type()}] = value;
  }
  size_t size() const {
    std::lock_guard lock(mutex_);
    return values_.size();
  }

  std::optional<error_set::ErrorKind> fail_gets;
  std::optional<error_set::ErrorKind> fail_stores;
  std::optional<storage::KeyHash> fail_store_key;  // stores under this key fail with `Internal`
  std::atomic<int> gets{0};
  std::atomic<int> stores{0};

 private:
  mutable std::mutex mutex_;
  std::map<Key, storage::MutableValue> values_;
};

// The revision service: records by id and by name, or one failure for every lookup, or failures of
// the lookups of one branch after some answers.
class FakeRevisionClient : public RevisionClient {
 public:
  storage::Task<storage::TransportResult<RemoteBranchInfo>> branch_get(BranchSelector selector) override {
    std::lock_guard lock(mutex_);
    requests.push_back(selector);
    if (failing_lookups && selector.id == failing_lookups->branch && failing_lookups->answers-- <= 0) {
      co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::Disconnected{}));
    }
    if (failure == error_set::ErrorKind::Internal) {
      co_return std::unexpected(error_set::internal_from_text<error_set::TransportError>("stream reset"));
    }
    if (failure == error_set::ErrorKind::Disconnected) {
      co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::Disconnected{}));
    }
    if (selector.id) {
      auto it = by_id.find(*selector.id);
      if (it != by_id.end()) {
        RemoteBranchInfo record = it->second;
        if (record.id == base::Id16{}) record.id = *selector.id;
        co_return record;
      }
    } else {
      auto it = by_name.find(selector.name);
      if (it != by_name.end()) co_return it->second;
    }
    co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::NotFound{}));
  }

  // With `take_pushes`, a push to a branch the service knows moves its head there and is answered
  // with `pushed_number`; otherwise pushes are not supported.
  storage::Task<storage::TransportResult<BranchPushAnswer>> branch_push(base::Id16 branch, base::Address revision,
                                                                        bool force, bool fast_forward_merge) override {
    if (took_push(branch, revision)) co_return BranchPushAnswer{revision, pushed_number, false, std::nullopt};
    co_return co_await RevisionClient::branch_push(branch, revision, force, fast_forward_merge);
  }

  storage::Task<storage::TransportResult<std::vector<BranchSummary>>> branch_list() override {
    if (failure) co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::Disconnected{}));
    co_return listing;
  }

  // The page stored for the signature a listing starts from; an empty page for any other start.
  storage::Task<storage::TransportResult<RevisionListPage>> revision_list(RevisionListStart start) override {
    std::lock_guard lock(mutex_);
    listings.push_back(start);
    if (fail_listing) {
      co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::Disconnected{}));
    }
    if (const auto* by_signature = std::get_if<RevisionListBySignature>(&start)) {
      auto it = pages.find(by_signature->signature);
      if (it != pages.end()) co_return it->second;
    }
    co_return RevisionListPage{};
  }

  std::vector<BranchSummary> listing;
  std::map<base::Address, RevisionListPage> pages;
  bool fail_listing = false;
  std::vector<RevisionListStart> listings;
  std::map<base::Id16, RemoteBranchInfo> by_id;
  std::map<std::string, RemoteBranchInfo> by_name;
  std::optional<error_set::ErrorKind> failure;
  // Lookups by the id of `branch` are answered `answers` times more, then fail as Disconnected.
  struct FailingLookups {
    base::Id16 branch;
    int answers = 0;
  };
  std::optional<FailingLookups> failing_lookups;
  bool take_pushes = false;
  uint64_t pushed_number = 0;
  std::vector<BranchSelector> requests;

 private:
  bool took_push(const base::Id16& branch, const base::Address& revision) {
    std::lock_guard lock(mutex_);
    auto known = by_id.find(branch);
    if (!take_pushes || known == by_id.end()) return false;
    known->second.latest = revision;
    return true;
  }

  std::mutex mutex_;
};

// A connection whose revision service is `client` (or fails to be made with `NotSupported`) and
// whose storage service is held in memory.
class FakeRevisionConnection : public RemoteConnection {
 public:
  explicit FakeRevisionConnection(std::shared_ptr<FakeRevisionClient> client) : client_(std::move(client)) {}

  storage::Task<storage::TransportResult<storage::StorageSession>> start_session(std::string, base::Id16) override {
    co_return storage::StorageSession{storage_, 1};
  }
  void begin_call(base::Id16, std::string) override {}
  ConnectionTarget target() const override { return {}; }
  storage::Task<storage::TransportResult<RevisionClientRef>> revision_client(base::Id16 repository_id) override {
    requested_for = repository_id;
    if (!client_ || no_service) co_return std::unexpected(
        error_set::new_traced<error_set::TransportError>(error_set::NotSupported{"revision service"}));
    co_return RevisionClientRef(client_);
  }

  // The connection's storage service.
  storage::testing::MemoryRemote& storage() { return *storage_; }

  bool no_service = false;
  base::Id16 requested_for;

 private:
  std::shared_ptr<FakeRevisionClient> client_;
  std::shared_ptr<storage::testing::MemoryRemote> storage_ = std::make_shared<storage::testing::MemoryRemote>();
};

// Fragments the remote holds may be recorded without their payload, as the content paths do.
inline storage::StoreHandle memory_content_store() {
  storage::ImmutableStoreOptions options;
  options.settings.allow_payloadless_put = true;
  auto store = storage::LocalImmutableStore::open(std::move(options));
  EXPECT_TRUE(store.has_value());
  return *store;
}

// Repositories over one store pair and one server, as each test needs them.
class BranchTest : public ::testing::Test {
 protected:
  enum class Remote { Offline, Connected, Failed };

  RepositoryRef repository(bool writable = true, Remote remote = Remote::Connected) {
    ConnectionState state = connection_state::Offline{};
    if (remote == Remote::Connected) state = connection_state::Connected{connection};
    if (remote == Remote::Failed) {
      state = connection_state::Failed{error_set::new_traced<error_set::TransportError>(error_set::Disconnected{})};
    }
    RepositoryContext context = new_repository_context(std::nullopt, content, mutable_store, repository_id, id_of(0x11),
                                                       std::move(state), nullptr, true);
    if (writable) {
      // One hold shared by every context of the test, as the tasks of one operation share it.
      if (!token) token = run(acquire_write_token(token_dir.path()));
      context = with_write_token(std::move(context), token);
    }
    return std::make_shared<RepositoryContext>(std::move(context));
  }

  // The raw value of the branch value `name` of `branch`.
  std::optional<storage::MutableValue> raw_value(std::string_view name, const base::Id16& branch) const {
    return mutable_store->raw(repository_id, branch_store_key(kStoreKeyNamespace, name, repository_id, branch));
  }
  void put_value(std::string_view name, const base::Id16& branch, const base::Address& value) {
    mutable_store->put(repository_id, branch_store_key(kStoreKeyNamespace, name, repository_id, branch), value.bytes);
  }
  void put_mapping(std::string_view name, const base::Id16& branch) {
    storage::MutableValue value{};
    std::copy(branch.bytes.begin(), branch.bytes.end(), value.begin());
    mutable_store->put(repository_id, branch_name_key(kStoreKeyNamespace, "id", name), value);
  }

  base::Id16 repository_id = id_of(0x5A);
  TempDir token_dir;
  std::optional<WriteToken> token;
  storage::StoreHandle content = memory_content_store();
  std::shared_ptr<MemoryMutableStore> mutable_store = std::make_shared<MemoryMutableStore>();
  std::shared_ptr<FakeRevisionClient> server = std::make_shared<FakeRevisionClient>();
  std::shared_ptr<FakeRevisionConnection> connection = std::make_shared<FakeRevisionConnection>(server);
};

// The whole failure of a result, for the message of a failed check.
template <class T, class E>
std::string describe(const Result<T, E>& result) {
  return result ? std::string("<success>") : error_set::traced_to_string(result.error());
}

// The kind and the branch text of a failed branch result.
template <class T>
std::pair<error_set::ErrorKind, std::string> failure_of(const BranchResult<T>& result) {
  if (result) return {error_set::ErrorKind::Internal, "<success>"};
  return {result.error().inner.kind(), std::string(result.error().inner.text())};
}

}  // namespace vesk::revision::testing

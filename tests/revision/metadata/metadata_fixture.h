// Doubles for the repository and branch metadata tests: a storage service in memory that answers
// presence queries, a server that keeps the current metadata addresses and swaps them by
// compare-and-swap, and repositories over one store pair connected to it (or offline).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "revision/content/state_content_access.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_service.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/repository/store_keys.h"
#include "../branch/branch_fixture.h"

namespace vesk::revision::testing {

// The storage service: a fragment is present when it was inserted or uploaded.
class QueryingRemote : public storage::testing::MemoryRemote {
 public:
  storage::Task<storage::TransportResult<std::vector<uint8_t>>> query(
      uint32_t, std::vector<storage::AddressWithId> addresses) override {
    ++queries;
    if (fail_queries) {
      co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::Disconnected{}));
    }
    std::vector<uint8_t> answers;
    for (const auto& address : addresses) answers.push_back(fragment(address) ? 0 : 1);
    co_return answers;
  }

  bool fail_queries = false;
  std::atomic<int> queries{0};
};

// The server: the current address of the repository's and of each branch's metadata.
class MetadataServer : public RemoteConnection, public MetadataService {
 public:
  storage::Task<storage::TransportResult<storage::StorageSession>> start_session(std::string, base::Id16) override {
    co_return storage::StorageSession{storage, 1};
  }
  void begin_call(base::Id16, std::string) override {}
  ConnectionTarget target() const override { return {}; }
  storage::Task<storage::TransportResult<RevisionClientRef>> revision_client(base::Id16) override {
    if (!revisions) {
      co_return std::unexpected(
          error_set::new_traced<error_set::TransportError>(error_set::NotSupported{"revision service"}));
    }
    co_return RevisionClientRef(revisions);
  }

  storage::Task<storage::TransportResult<base::Address>> repository_metadata_get(base::Id16) override {
    std::lock_guard lock(mutex_);
    ++gets;
    if (fail_gets) co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::Disconnected{}));
    co_return repository_hash;
  }
  storage::Task<storage::TransportResult<MetadataSwap>> repository_metadata_set(base::Id16, base::Address expected,
                                                                               base::Address updated) override {
    std::lock_guard lock(mutex_);
    co_return swap(repository_hash, expected, updated);
  }
  storage::Task<storage::TransportResult<base::Address>> branch_metadata_get(base::Id16, base::Id16 branch) override {
    std::lock_guard lock(mutex_);
    ++gets;
    if (fail_gets) co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::Disconnected{}));
    co_return branch_hashes[branch];
  }
  storage::Task<storage::TransportResult<MetadataSwap>> branch_metadata_set(base::Id16, base::Id16 branch,
                                                                           base::Address expected,
                                                                           base::Address updated) override {
    std::lock_guard lock(mutex_);
    co_return swap(branch_hashes[branch], expected, updated);
  }

  std::shared_ptr<QueryingRemote> storage = std::make_shared<QueryingRemote>();
  // The revision service, for the branch lookups; none: the connection has no such service.
  std::shared_ptr<FakeRevisionClient> revisions;
  base::Address repository_hash;
  std::map<base::Id16, base::Address> branch_hashes;
  bool fail_gets = false;
  int gets = 0;
  int swaps = 0;

 private:
  MetadataSwap swap(base::Address& held, base::Address expected, base::Address updated) {
    ++swaps;
    if (held == expected) held = updated;
    return MetadataSwap{held == updated, held};
  }

  std::mutex mutex_;
};

class MetadataTest : public ::testing::Test {
 protected:
  RepositoryRef repository(bool connected = true, std::optional<std::filesystem::path> root = std::nullopt) {
    ConnectionState state = connection_state::Offline{};
    if (connected) state = connection_state::Connected{server};
    RepositoryContext context = new_repository_context(std::move(root), content, mutable_store, repository_id,
                                                       id_of(0x11), std::move(state), nullptr, true);
    if (!token) token = run(acquire_write_token(token_dir.path()));
    return std::make_shared<RepositoryContext>(with_write_token(std::move(context), token));
  }

  // Stores `blob` in the local content store only; its address.
  base::Address store_blob(const MetadataBlob& blob) {
    ContentObjectStore objects(state_content_access(repository(false)));
    auto stored = run(store_metadata_blob(objects, blob));
    EXPECT_TRUE(stored.has_value());
    return stored.value_or(base::Address{});
  }
  // The blob at `address`, from the local store or else from the server (a connected repository's
  // content store sends what it writes to the server).
  MetadataBlob load_blob(const base::Address& address) {
    ContentObjectStore objects(state_content_access(repository(true)));
    auto loaded = run(load_metadata_blob(objects, address));
    EXPECT_TRUE(loaded.has_value()) << describe(loaded);
    return loaded.value_or(MetadataBlob{});
  }

  MutableStoreKey repository_key() const {
    return repository_value_store_key(kStoreKeyNamespace, "repository-metadata", repository_id);
  }
  MutableStoreKey branch_key(const base::Id16& branch) const {
    return branch_store_key(kStoreKeyNamespace, "branch-metadata", repository_id, branch);
  }
  // The locally recorded repository address; none when nothing is recorded.
  std::optional<base::Address> recorded_repository_hash() const { return as_address(mutable_store->raw(repository_id, repository_key())); }
  std::optional<base::Address> recorded_branch_hash(const base::Id16& branch) const {
    return as_address(mutable_store->raw(repository_id, branch_key(branch)));
  }
  void record_repository_hash(const base::Address& hash) { mutable_store->put(repository_id, repository_key(), hash.bytes); }
  void record_branch_hash(const base::Id16& branch, const base::Address& hash) {
    mutable_store->put(repository_id, branch_key(branch), hash.bytes);
  }

  base::Id16 repository_id = id_of(0x5A);
  TempDir token_dir;
  std::optional<WriteToken> token;
  storage::StoreHandle content = memory_content_store();
  std::shared_ptr<MemoryMutableStore> mutable_store = std::make_shared<MemoryMutableStore>();
  std::shared_ptr<MetadataServer> server = std::make_shared<MetadataServer>();

 private:
  static std::optional<base::Address> as_address(std::optional<storage::MutableValue> value) {
    if (!value) return std::nullopt;
    base::Address address;
    address.bytes = *value;
    return address;
  }
};

// A blob of text entries, in the order given.
inline MetadataBlob text_blob(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
  MetadataBlob blob = new_metadata_buffer();
  for (const auto& [key, value] : entries) metadata_blob_set_string(blob, key, value);
  return blob;
}

// The keys and texts of a blob's listing, in blob order.
inline std::vector<std::pair<std::string, std::string>> listing_of(std::span<const uint8_t> blob) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : listed_metadata_entries(blob)) {
    out.emplace_back(std::string(entry.key), std::string(entry.value.begin(), entry.value.end()));
  }
  return out;
}

}  // namespace vesk::revision::testing

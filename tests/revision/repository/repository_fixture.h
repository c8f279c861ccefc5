// Doubles for the repository tests: a connection that records what is asked of it, a connect job
// whose outcome each test scripts, a key-value store that counts its flushes, and a few helpers.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/runtime/runtime.h"
#include "error_set/traced_text.h"
#include "revision/repository/remote_connect.h"
#include "storage/write/support/memory_store.h"
#include "../util/run_task.h"
#include "../util/temp_dir.h"

namespace vesk::revision::testing {

inline base::Id16 id_of(uint8_t fill) {
  base::Id16 id;
  id.bytes.fill(fill);
  return id;
}

inline base::Address address_of(uint8_t fill) {
  base::Address address;
  address.bytes.fill(fill);
  return address;
}

class RecordingConnection : public RemoteConnection {
 public:
  explicit RecordingConnection(ConnectionTarget target = {}) : target_(std::move(target)) {}

  storage::Task<storage::TransportResult<storage::StorageSession>> start_session(std::string call_id,
                                                                                base::Id16 repository_id) override {
    std::lock_guard lock(mutex_);
    sessions.emplace_back(std::move(call_id), repository_id);
    co_return storage::StorageSession{nullptr, 1};
  }
  void begin_call(base::Id16 key, std::string call_id) override {
    std::lock_guard lock(mutex_);
    registered.emplace_back(key, std::move(call_id));
  }
  ConnectionTarget target() const override { return target_; }

  std::vector<std::pair<std::string, base::Id16>> sessions;
  std::vector<std::pair<base::Id16, std::string>> registered;

 private:
  std::mutex mutex_;
  ConnectionTarget target_;
};

// The connect job of the process for the life of the object: each run counts, records its request
// and returns what `script` makes of it.
class ScriptedConnectJob {
 public:
  using Script = std::function<storage::Task<ConnectOutcome>(ConnectRequest)>;

  explicit ScriptedConnectJob(Script script) {
    instance() = this;
    script_ = std::move(script);
    set_connect_job(&run);
  }
  ~ScriptedConnectJob() {
    set_connect_job(nullptr);
    instance() = nullptr;
  }

  std::atomic<int> runs{0};
  std::vector<ConnectRequest> requests;

 private:
  static ScriptedConnectJob*& instance() {
    static ScriptedConnectJob* current = nullptr;
    return current;
  }
  static storage::Task<ConnectOutcome> run(ConnectRequest request) {
    ScriptedConnectJob* self = instance();
    ++self->runs;
    {
      std::lock_guard lock(self->mutex_);
      self->requests.push_back(request);
    }
    co_return co_await self->script_(std::move(request));
  }

  std::mutex mutex_;
  Script script_;
};

class CountingMutableStore : public storage::MutableStore {
 public:
  asio::awaitable<storage::StoreResult<storage::MutableValue>> get(storage::PartitionId, storage::KeyHash,
                                                                   uint32_t) override {
    co_return storage::MutableValue{};
  }
  asio::awaitable<storage::StoreResult<void>> store(storage::PartitionId, storage::KeyHash, uint32_t,
                                                    storage::MutableValue) override {
    co_return storage::StoreResult<void>{};
  }
  asio::awaitable<storage::StoreResult<storage::MutableValue>> compare_and_swap(storage::PartitionId,
                                                                                storage::KeyHash,
                                                                                storage::MutableValue,
                                                                                storage::MutableValue,
                                                                                uint32_t) override {
    co_return storage::MutableValue{};
  }
  asio::awaitable<storage::StoreResult<storage::MutableListing>> list(storage::PartitionId, uint32_t) override {
    co_return base::unbounded_channel<storage::StoreResult<storage::MutableListItem>>().second;
  }
  asio::awaitable<storage::StoreResult<void>> flush(bool sync) override {
    ++flushes;
    synced = sync;
    if (fail_flush) co_return std::unexpected(storage::store_error("disk full"));
    co_return storage::StoreResult<void>{};
  }

  std::atomic<int> flushes{0};
  std::atomic<bool> synced{false};
  std::atomic<bool> fail_flush{false};
};

// A context over in-memory doubles with its slot in `state`.
inline RepositoryRef make_context(ConnectionState state, std::optional<std::filesystem::path> root = std::nullopt,
                                  base::Id16 repository_id = id_of(0x5A)) {
  return std::make_shared<RepositoryContext>(new_repository_context(
      std::move(root), std::make_shared<storage::testing::MemoryStore>(), std::make_shared<CountingMutableStore>(),
      repository_id, id_of(0x11), std::move(state), nullptr, true));
}

template <class T>
std::string error_text(const Result<T, error_set::TransportError>& result) {
  return result ? std::string() : error_set::traced_to_string(result.error());
}

inline bool is_kind(const ConnectOutcome& outcome, error_set::ErrorKind kind) {
  return !outcome && outcome.error().inner.kind() == kind;
}

}  // namespace vesk::revision::testing

// A repository for the content paths: a local content store held in memory and, when asked for, a
// connection to an in-memory remote storage service that counts the sessions started on it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "revision/repository/connection_settings.h"
#include "base/runtime/runtime.h"
#include "revision/content/call_settings.h"
#include "revision/repository/remote_connect.h"
#include "storage/local/immutable_store.h"
#include "storage/write/support/memory_store.h"
#include "../util/run_task.h"
#include "../util/trace_check.h"

namespace vesk::revision::testing {

inline std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

inline storage::SharedBytes shared(const std::vector<uint8_t>& bytes) { return storage::SharedBytes::copy_of(bytes); }

inline std::vector<uint8_t> bytes_of(const storage::SharedBytes& bytes) {
  return {bytes.data(), bytes.data() + bytes.size()};
}

inline base::Id16 repository_id() {
  base::Id16 id;
  id.bytes.fill(0x5A);
  return id;
}

class FakeConnection : public RemoteConnection, public ConnectionSettings {
 public:
  explicit FakeConnection(std::shared_ptr<storage::testing::MemoryRemote> server) : server_(std::move(server)) {}

  storage::Task<storage::TransportResult<storage::StorageSession>> start_session(std::string call_id,
                                                                                base::Id16) override {
    ++sessions;
    {
      std::lock_guard lock(mutex_);
      last_call_id_ = std::move(call_id);
    }
    co_return storage::StorageSession{server_, 7};
  }
  void begin_call(base::Id16, std::string) override {}
  ConnectionTarget target() const override { return {}; }
  std::optional<uint64_t> max_query_batch() const override { return std::nullopt; }
  void clear_sessions() override { ++cleared; }
  std::string last_call_id() const {
    std::lock_guard lock(mutex_);
    return last_call_id_;
  }

  std::atomic<int> sessions{0};
  std::atomic<int> cleared{0};  // times the connection's session table was emptied

 private:
  std::shared_ptr<storage::testing::MemoryRemote> server_;
  mutable std::mutex mutex_;
  std::string last_call_id_;
};

// Entries of fragments the remote holds may be recorded without their payload.
inline std::shared_ptr<storage::LocalImmutableStore> memory_store() {
  storage::ImmutableStoreOptions options;
  options.settings.allow_payloadless_put = true;
  auto store = storage::LocalImmutableStore::open(std::move(options));
  EXPECT_TRUE(store.has_value());
  return *store;
}

// The repository's four flags as the content paths read them; as opened: on, on, off, off.
struct ContextFlags {
  bool opened = true;
  bool call_option = true;
  bool direct_write = false;
  bool direct_io = false;
};

// A repository over `store` whose slot is already settled: connected to `connection`, or offline.
inline RepositoryRef make_repository(storage::StoreHandle store, base::Id16 id, ContextFlags flags,
                                     RemoteConnectionRef connection) {
  ConnectionState state = connection_state::Offline{};
  if (connection) state = connection_state::Connected{std::move(connection)};
  RepositoryContext context = new_repository_context(std::nullopt, std::move(store), nullptr, id, base::Id16{},
                                                     std::move(state), nullptr, true);
  context = set_opened_flag(std::move(context), flags.opened);
  context = set_call_option_flag(std::move(context), flags.call_option);
  context = set_direct_write(std::move(context), flags.direct_write);
  context = set_direct_io(std::move(context), flags.direct_io);
  return std::make_shared<RepositoryContext>(std::move(context));
}

class ContentTest : public ::testing::Test {
 protected:
  // A repository with an empty local store; with `remote`, connected to the shared fake server.
  RepositoryRef repository(bool remote, ContextFlags flags = {}) {
    return make_repository(memory_store(), repository_id(), flags, remote ? connection : nullptr);
  }
  // The repository's flags with its writes going to the remote.
  static ContextFlags remote_writes() {
    ContextFlags flags;
    flags.opened = false;
    return flags;
  }

  std::shared_ptr<storage::testing::MemoryRemote> server = std::make_shared<storage::testing::MemoryRemote>();
  std::shared_ptr<FakeConnection> connection = std::make_shared<FakeConnection>(server);
};

// Installs call settings for the life of the object.
class CallSettingsScope {
 public:
  explicit CallSettingsScope(CallSettings settings) {
    current() = std::move(settings);
    set_call_settings_reader([]() -> std::optional<CallSettings> { return current(); });
  }
  ~CallSettingsScope() { set_call_settings_reader(nullptr); }

 private:
  static CallSettings& current() {
    static CallSettings settings;
    return settings;
  }
};

}  // namespace vesk::revision::testing

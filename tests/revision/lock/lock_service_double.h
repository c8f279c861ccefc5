// A lock service that records every request and answers as each test scripts it (which paths it
// locks or releases, which requests fail, who holds what), and a connection that hands it out,
// resolves user names to "id-of-<name>" and keeps uploaded content in memory. Safe from any task.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/lock/lock_client.h"
#include "revision/repository/remote_connection.h"
#include "storage/write/support/memory_store.h"

namespace vesk::revision::testing {

// The one error used for scripted request failures, so a test sees the same disconnection
// whichever request it made fail.
inline error_set::Traced<error_set::TransportError> lock_service_failure() {
  return error_set::new_traced<error_set::TransportError>(error_set::Disconnected{});
}

// The lock service. By default every request succeeds and reports every resource it was given.
class FakeLockClient : public LockClient {
 public:
  storage::Task<storage::TransportResult<std::vector<LockRecord>>> lock(std::vector<LockResource> resources,
                                                                       std::optional<std::string> owner) override {
    // The body never awaits, so the guard is taken and released within one uninterrupted run of
    // the coroutine.
    std::lock_guard guard(mutex);
    // Recorded before the failure check, so failed requests count too; the batch sizes and the
    // rollback comparison in the tests depend on that.
    lock_requests.push_back(resources);
    owners.push_back(owner);
    if (fails(resources)) co_return std::unexpected(lock_service_failure());
    std::vector<LockRecord> records;
    for (const auto& resource : resources) {
      // A refused path is simply missing from the answer: a request for a, b and c with b refused
      // succeeds with records for a and c.
      if (refused.contains(resource.path)) continue;
      // The holder and the last value are fixed. The requested owner is recorded but does not
      // influence the record.
      records.push_back(LockRecord{resource.path, resource.branch, resource.hash, "me", 7});
    }
    co_return records;
  }
  storage::Task<storage::TransportResult<std::vector<LockRecord>>> query(std::optional<base::Id16> branch,
                                                                        std::optional<std::string> owner,
                                                                        std::optional<std::string> path) override {
    std::lock_guard guard(mutex);
    // The filters are only recorded. The answer is whatever the test put in `query_answer`, so a
    // test has to script records that fit its filters.
    queries.push_back({branch, owner, path});
    if (fail_query) co_return std::unexpected(lock_service_failure());
    co_return query_answer;
  }
  storage::Task<storage::TransportResult<std::vector<LockRecord>>> status(
      std::vector<LockResource> resources) override {
    std::lock_guard guard(mutex);
    status_requests.push_back(resources);
    if (fails(resources)) co_return std::unexpected(lock_service_failure());
    std::vector<LockRecord> records;
    for (const auto& resource : resources) {
      // A path without an entry in `holders` yields no record, so a request about unheld paths
      // succeeds with an empty list.
      auto held = holders.find(resource.path);
      if (held != holders.end()) records.push_back(LockRecord{resource.path, resource.branch, resource.hash, held->second, 9});
    }
    co_return records;
  }
  storage::Task<storage::TransportResult<std::vector<LockResource>>> unlock(
      std::vector<LockResource> resources) override {
    std::lock_guard guard(mutex);
    unlock_requests.push_back(resources);
    // The same `failing` and `refused` sets steer locking and unlocking. A path that made a lock
    // request fail also fails the unlock request that contains it, though that request is still
    // recorded.
    if (fails(resources)) co_return std::unexpected(lock_service_failure());
    std::vector<LockResource> released;
    for (const auto& resource : resources) {
      if (!refused.contains(resource.path)) released.push_back(resource);
    }
    co_return released;
  }

  // Every path of every request of one kind, sorted.
  static std::vector<std::string> paths_of(const std::vector<std::vector<LockResource>>& requests) {
    // Duplicates are kept, so comparing two results also notices a path that was sent twice.
    std::vector<std::string> paths;
    for (const auto& request : requests) {
      for (const auto& resource : request) paths.push_back(resource.path);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  struct Query {
    std::optional<base::Id16> branch;
    std::optional<std::string> owner;
    std::optional<std::string> path;
  };

  std::mutex mutex;
  std::vector<std::vector<LockResource>> lock_requests;
  // Runs parallel to `lock_requests`: entry i is the owner passed with request i.
  std::vector<std::optional<std::string>> owners;
  std::vector<std::vector<LockResource>> unlock_requests;
  std::vector<std::vector<LockResource>> status_requests;
  std::vector<Query> queries;
  std::set<std::string> refused;         // paths a request leaves alone
  std::set<std::string> failing;         // a request holding one of these paths fails
  std::map<std::string, std::string> holders;  // status: path -> owner
  std::vector<LockRecord> query_answer;
  bool fail_query = false;

 private:
  // Takes no lock itself and relies on the caller holding `mutex`, which is not recursive. One
  // listed path fails the whole request, whatever else it holds.
  bool fails(const std::vector<LockResource>& resources) const {
    return std::any_of(resources.begin(), resources.end(),
                       [&](const LockResource& resource) { return failing.contains(resource.path); });
  }
};

// Every caller gets the same lock client and the same storage, so what a test scripts or inspects
// on them applies to all contexts using this connection.
class FakeLockConnection : public RemoteConnection {
 public:
  explicit FakeLockConnection(std::shared_ptr<FakeLockClient> client) : client_(std::move(client)) {}

  storage::Task<storage::TransportResult<storage::StorageSession>> start_session(std::string, base::Id16) override {
    // Each session shares `storage_`, so content uploaded in one session can be found in a later
    // one.
    co_return storage::StorageSession{storage_, 1};
  }
  void begin_call(base::Id16, std::string) override {}
  ConnectionTarget target() const override { return ConnectionTarget{"grpc://locks.example", {}, 0}; }
  storage::Task<storage::TransportResult<LockClientRef>> lock_client(base::Id16 repository_id) override {
    std::lock_guard guard(mutex_);
    // Counted before the scripted refusal, so a count of 0 means that no lock client was asked for
    // at all, not merely that none was given.
    ++client_requests;
    requested_for = repository_id;
    if (no_lock_service) {
      co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::NotSupported{"lock service"}));
    }
    co_return LockClientRef(client_);
  }
  storage::Task<storage::TransportResult<std::string>> user_id(std::string user_name, base::Id16) override {
    std::lock_guard guard(mutex_);
    // The name is noted even when the lookup is about to fail. On success "ann" becomes
    // "id-of-ann", so the id can be predicted from the name.
    looked_up.push_back(user_name);
    if (fail_user_lookup) co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::NotAuthenticated{}));
    co_return "id-of-" + user_name;
  }

  int client_requests = 0;
  base::Id16 requested_for;
  bool no_lock_service = false;
  bool fail_user_lookup = false;
  std::vector<std::string> looked_up;

 private:
  // Guards the counters and lists of the connection only; the client protects its own records with
  // a separate mutex.
  std::mutex mutex_;
  std::shared_ptr<FakeLockClient> client_;
  std::shared_ptr<storage::testing::MemoryRemote> storage_ = std::make_shared<storage::testing::MemoryRemote>();
};

}  // namespace vesk::revision::testing

// Doubles for the push tests: a storage service whose query answers are scripted, a revision
// service that creates branches and accepts pushes as each test tells it, and a connection that
// hands both out.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "branch_fixture.h"
#include "revision/repository/connection_settings.h"
#include "storage/write/support/memory_store.h"

namespace vesk::revision::testing {

using PushAddresses = std::vector<base::AddressWithId>;

// The storage service with a scripted query: queued failures first, then `answer` for each batch.
class PushQueryingRemote : public storage::testing::MemoryRemote {
 public:
  storage::Task<storage::TransportResult<std::vector<uint8_t>>> query(uint32_t, PushAddresses addresses) override {
    std::lock_guard lock(mutex_);
    batches.push_back(addresses);
    if (!query_failures.empty()) {
      const error_set::ErrorKind kind = query_failures.front();
      query_failures.erase(query_failures.begin());
      if (kind == error_set::ErrorKind::SlowDown) {
        co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::SlowDown{}));
      }
      co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::NotFound{}));
    }
    co_return answer(addresses);
  }

  std::function<std::vector<uint8_t>(const PushAddresses&)> answer = [](const PushAddresses& batch) {
    return std::vector<uint8_t>(batch.size(), 1);
  };
  std::vector<error_set::ErrorKind> query_failures;
  std::vector<PushAddresses> batches;

 private:
  std::mutex mutex_;
};

// The revision service of a push: creations answer the branch point of the stack they were given,
// pushes are accepted under the pushed signature unless `push_answer` says otherwise.
class PushRevisionClient : public FakeRevisionClient {
 public:
  struct Pushed {
    base::Id16 branch;
    base::Address revision;
    bool force, fast_forward_merge;
  };

  storage::Task<storage::TransportResult<base::Address>> branch_create(RemoteBranchCreate branch) override {
    created.push_back(branch);
    co_return branch.stack.empty() ? base::Address{} : branch.stack.front().branch_point;
  }
  storage::Task<storage::TransportResult<BranchPushAnswer>> branch_push(base::Id16 branch, base::Address revision,
                                                                        bool force, bool fast_forward_merge) override {
    pushed.push_back({branch, revision, force, fast_forward_merge});
    if (push_answer) co_return *push_answer;
    co_return BranchPushAnswer{revision, pushed.size() + 1, false, std::nullopt};
  }

  std::vector<RemoteBranchCreate> created;
  std::vector<Pushed> pushed;
  std::optional<BranchPushAnswer> push_answer;
};

// A connection to "vesk://server/repo" whose storage service is `storage` and revision service `client`.
class PushConnection : public RemoteConnection, public ConnectionSettings {
 public:
  PushConnection(std::shared_ptr<PushRevisionClient> client, std::shared_ptr<PushQueryingRemote> storage)
      : client_(std::move(client)), storage_(std::move(storage)) {}

  storage::Task<storage::TransportResult<storage::StorageSession>> start_session(std::string, base::Id16) override {
    co_return storage::StorageSession{storage_, 1};
  }
  void begin_call(base::Id16, std::string) override {}
  ConnectionTarget target() const override { return {"vesk://server/repo", "", 0}; }
  std::optional<uint64_t> max_query_batch() const override { return query_limit; }
  void clear_sessions() override {}
  storage::Task<storage::TransportResult<RevisionClientRef>> revision_client(base::Id16) override {
    co_return RevisionClientRef(client_);
  }

  std::optional<uint64_t> query_limit;  // the server configuration's query batch limit

 private:
  std::shared_ptr<PushRevisionClient> client_;
  std::shared_ptr<PushQueryingRemote> storage_;
};

}  // namespace vesk::revision::testing

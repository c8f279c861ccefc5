// Stand-ins for what a connection talks to: storage clients that hand out session ids and record
// what they were asked, a connector that records every connect and can fail or hold any of them,
// an environment client and a token exchange. The revision, lock, administration and repository
// clients are opaque markers here (the connection only keeps them). Thread-safe.
#pragma once

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <fmt/core.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/runtime/semaphore.h"
#include "error_set/convert.h"
#include "transport/connection/connection.h"
#include "transport/connection/service_connector.h"
#include "transport/connection/token_exchange.h"
#include "transport/grpc/environment_client.h"

namespace vesk::transport::testing {

using Traced = error_set::Traced<storage::TransportError>;

inline Traced internal_error(std::string_view text) {
  return error_set::internal_from_text<storage::TransportError>(text);
}

inline asio::awaitable<void> sleep_for(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

// A marker standing for a client the connection keeps but never calls.
template <class Client>
std::shared_ptr<Client> marker_client(int tag) {
  auto owner = std::make_shared<int>(tag);
  return std::shared_ptr<Client>(owner, reinterpret_cast<Client*>(owner.get()));
}

template <class Client>
int marker_tag(const std::shared_ptr<Client>& client) {
  return *reinterpret_cast<const int*>(client.get());
}

class FakeStorage final : public storage::StorageClient {
 public:
  explicit FakeStorage(uint32_t first_id = 1) : next_id_(first_id) {}

  std::optional<Traced> authorize_error;
  std::chrono::milliseconds authorize_delay{0};

  asio::awaitable<TransportResult<uint32_t>> authorize(std::string call_id, base::Id16) override {
    authorizes += 1;
    if (authorize_delay.count() > 0) {
      auto sleeping = sleep_for(authorize_delay);
      co_await std::move(sleeping);
    }
    if (authorize_error) co_return std::unexpected(*authorize_error);
    std::lock_guard guard(lock_);
    call_ids_.push_back(std::move(call_id));
    co_return next_id_++;
  }
  asio::awaitable<void> release_session(uint32_t session_id) override {
    std::lock_guard guard(lock_);
    released_.push_back(session_id);
    co_return;
  }
  asio::awaitable<TransportResult<std::vector<uint8_t>>> query(uint32_t session_id,
                                                              std::vector<storage::AddressWithId> addresses) override {
    co_return std::vector<uint8_t>(addresses.size(), static_cast<uint8_t>(session_id));
  }
  asio::awaitable<void> close() override {
    closed = true;
    co_return;
  }
  storage::Task<TransportResult<storage::RemoteFragment>> get(uint32_t session_id, storage::AddressWithId) override {
    record(session_id);
    co_return storage::RemoteFragment{};
  }
  storage::Task<TransportResult<storage::RemoteFragment>> get_alternate(uint32_t session_id,
                                                                        storage::AddressWithId) override {
    record(session_id);
    co_return storage::RemoteFragment{};
  }
  storage::Task<TransportResult<void>> put(uint32_t session_id, storage::AddressWithId, storage::Fragment,
                                           storage::SharedBytes) override {
    record(session_id);
    co_return TransportResult<void>{};
  }
  storage::Task<TransportResult<storage::VerifyResult>> verify(uint32_t session_id, storage::AddressWithId,
                                                               bool) override {
    record(session_id);
    co_return storage::VerifyResult{};
  }

  std::vector<uint32_t> released() const {
    std::lock_guard guard(lock_);
    return released_;
  }
  std::vector<uint32_t> requests() const {
    std::lock_guard guard(lock_);
    return requests_;
  }
  std::vector<std::string> call_ids() const {
    std::lock_guard guard(lock_);
    return call_ids_;
  }

  std::atomic<int> authorizes{0};
  std::atomic<bool> closed{false};

 private:
  void record(uint32_t session_id) {
    std::lock_guard guard(lock_);
    requests_.push_back(session_id);
  }
  mutable std::mutex lock_;
  uint32_t next_id_;
  std::vector<uint32_t> released_;
  std::vector<uint32_t> requests_;
  std::vector<std::string> call_ids_;
};

class FakeEnvironmentClient final : public grpc::EnvironmentClient {
 public:
  explicit FakeEnvironmentClient(TransportResult<grpc::EnvironmentInfo> answer) : answer_(std::move(answer)) {}
  asio::awaitable<TransportResult<grpc::EnvironmentInfo>> get_environment() override { co_return answer_; }

 private:
  TransportResult<grpc::EnvironmentInfo> answer_;
};

// Records every connect as "<service> <url>" (storage adds its index, the per-repository services
// the repository id's first byte). Connects other than environment and administration wait for
// `hold` while it has no permits.
class FakeConnector final : public ServiceConnector {
 public:
  grpc::EnvironmentInfo environment;
  std::optional<Traced> environment_connect_error;
  std::optional<Traced> environment_query_error;
  std::function<std::optional<Traced>(size_t index)> storage_error = [](size_t) { return std::nullopt; };
  std::optional<Traced> revision_error;
  std::optional<Traced> lock_error;
  std::optional<Traced> repository_error;
  std::shared_ptr<base::Semaphore> hold;

  asio::awaitable<TransportResult<SharedStorageClient>> connect_storage(WeakConnection, std::string url,
                                                                               std::string, std::string,
                                                                               base::Id16, size_t index) override {
    record(fmt::format("storage {} {}", url, index));
    auto waiting = wait_for_hold();
    co_await std::move(waiting);
    if (auto error = storage_error(index)) co_return std::unexpected(*error);
    auto client = std::make_shared<FakeStorage>(static_cast<uint32_t>(100 * (index + 1)));
    std::lock_guard guard(lock_);
    storages_.push_back(client);
    co_return client;
  }
  asio::awaitable<TransportResult<std::shared_ptr<grpc::RevisionClient>>> connect_revision(
      WeakConnection, std::string url, std::string, std::string, base::Id16 repository_id) override {
    record(fmt::format("revision {} {}", url, repository_id.bytes[0]));
    auto waiting = wait_for_hold();
    co_await std::move(waiting);
    if (revision_error) co_return std::unexpected(*revision_error);
    co_return marker_client<grpc::RevisionClient>(next_tag());
  }
  asio::awaitable<TransportResult<std::shared_ptr<grpc::RepositoryClient>>> connect_repository(
      WeakConnection, std::string url, std::string, std::string) override {
    record(fmt::format("repository {}", url));
    auto waiting = wait_for_hold();
    co_await std::move(waiting);
    if (repository_error) co_return std::unexpected(*repository_error);
    co_return marker_client<grpc::RepositoryClient>(next_tag());
  }
  asio::awaitable<TransportResult<std::shared_ptr<grpc::AdminClient>>> connect_admin(WeakConnection, std::string url,
                                                                                     std::string, std::string,
                                                                                     base::Id16 repository_id) override {
    record(fmt::format("admin {} {}", url, repository_id.bytes[0]));
    co_return marker_client<grpc::AdminClient>(next_tag());
  }
  asio::awaitable<TransportResult<std::shared_ptr<grpc::LockClient>>> connect_lock(WeakConnection, std::string url,
                                                                                   std::string, std::string,
                                                                                   base::Id16 repository_id) override {
    record(fmt::format("lock {} {}", url, repository_id.bytes[0]));
    auto waiting = wait_for_hold();
    co_await std::move(waiting);
    if (lock_error) co_return std::unexpected(*lock_error);
    co_return marker_client<grpc::LockClient>(next_tag());
  }
  asio::awaitable<TransportResult<std::shared_ptr<grpc::EnvironmentClient>>> connect_environment(
      WeakConnection connection, std::string url) override {
    record(fmt::format("environment {}{}", url, connection.expired() ? "" : " with connection"));
    if (environment_connect_error) co_return std::unexpected(*environment_connect_error);
    if (environment_query_error) {
      co_return std::make_shared<FakeEnvironmentClient>(std::unexpected(*environment_query_error));
    }
    co_return std::make_shared<FakeEnvironmentClient>(environment);
  }

  std::vector<std::string> calls() const {
    std::lock_guard guard(lock_);
    return calls_;
  }
  size_t count(std::string_view service) const {
    size_t n = 0;
    for (const auto& call : calls()) n += call.starts_with(service);
    return n;
  }
  std::vector<std::shared_ptr<FakeStorage>> storages() const {
    std::lock_guard guard(lock_);
    return storages_;
  }

 private:
  asio::awaitable<void> wait_for_hold() {
    if (!hold) co_return;
    auto acquiring = hold->acquire(1);
    auto permit = co_await std::move(acquiring);
  }
  void record(std::string call) {
    std::lock_guard guard(lock_);
    calls_.push_back(std::move(call));
  }
  int next_tag() { return tags_.fetch_add(1); }

  mutable std::mutex lock_;
  std::vector<std::string> calls_;
  std::vector<std::shared_ptr<FakeStorage>> storages_;
  std::atomic<int> tags_{1};
};

// Chooses `chosen` for an empty identity and answers every exchange with `exchange_result`.
class FakeExchange final : public TokenExchange {
 public:
  std::string chosen;
  TransportResult<std::string> exchange_result = std::string("repository-token");
  std::atomic<int> authorizations{0};
  std::atomic<int> exchanges{0};

  asio::awaitable<grpc::AuthorizedTokens> authorize_repository(std::string, std::string, std::string identity,
                                                               base::Id16) override {
    authorizations += 1;
    if (identity.empty()) identity = chosen;
    if (identity.empty()) co_return grpc::AuthorizedTokens{};
    co_return grpc::AuthorizedTokens{"user-token", "repository-token", identity};
  }
  asio::awaitable<TransportResult<std::string>> authz_exchange(std::string, std::string, std::string,
                                                               base::Id16) override {
    exchanges += 1;
    co_return exchange_result;
  }
};

}  // namespace vesk::transport::testing

#include "transport/grpc/lock_client.h"

#include <grpcpp/channel.h>

#include <limits>
#include <span>
#include <string_view>
#include <utility>

#include "base/log/log.h"
#include "transport/grpc/unary_call.h"
#include "zub/lock/lock.pb.h"

namespace vesk::transport::grpc {
namespace {

constexpr std::string_view kLockClientTarget = "vesk_transport::grpc::lock_client";
constexpr const char* kLockMethod = "/zub.lock.LockService/Lock";
constexpr const char* kAdminLockMethod = "/zub.lock.LockService/AdminLock";
constexpr const char* kQueryMethod = "/zub.lock.LockService/Query";
constexpr const char* kStatusMethod = "/zub.lock.LockService/Status";
constexpr const char* kUnlockMethod = "/zub.lock.LockService/Unlock";

std::span<const uint8_t> lock_bytes_of(const std::string& field) {
  return {reinterpret_cast<const uint8_t*>(field.data()), field.size()};
}

void write_resource(const LockResource& resource, zub::lock::Resource& wire) {
  wire.set_branch(base::id16_to_shared_bytes(resource.branch));
  wire.set_hash(base::address32_to_shared_bytes(resource.hash));
  wire.set_description(resource.description);
}

template <class Request>
Request request_with(const std::vector<LockResource>& resources) {
  Request request;
  for (const LockResource& resource : resources) write_resource(resource, *request.add_resources());
  return request;
}

LockResource resource_from_wire(const zub::lock::Resource& wire) {
  return LockResource{wire.description(), base::read_id16_prefix(lock_bytes_of(wire.branch())),
                      base::read_address32_prefix(lock_bytes_of(wire.hash()))};
}

// Seconds and nanoseconds as milliseconds, kept within 0 and the largest u64: a server's time before
// the epoch or beyond any real date must not wrap around.
uint64_t timestamp_ms(const google::protobuf::Timestamp& time) {
  const __int128 ms = static_cast<__int128>(time.seconds()) * 1000 + time.nanos() / 1000000;
  if (ms < 0) return 0;
  if (ms > static_cast<__int128>(std::numeric_limits<uint64_t>::max())) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(ms);
}

LockInfo lock_from_wire(const zub::lock::Lock& wire) {
  LockInfo info;
  if (wire.has_resource()) {
    LockResource resource = resource_from_wire(wire.resource());
    info.description = std::move(resource.description);
    info.branch = resource.branch;
    info.hash = resource.hash;
  }
  info.owner = wire.owner();
  if (wire.has_locked_at()) info.locked_at_ms = timestamp_ms(wire.locked_at());
  return info;
}

template <class Locks>
std::vector<LockInfo> locks_from_wire(const Locks& locks) {
  std::vector<LockInfo> out;
  out.reserve(static_cast<size_t>(locks.size()));
  for (const auto& lock : locks) out.push_back(lock_from_wire(lock));
  return out;
}

// One call whose every pass logs the operation's line.
template <class Request, class Response>
asio::awaitable<storage::TransportResult<Response>> logged_call(ServiceClient& client, std::string method,
                                                                std::string_view line, Request request) {
  auto log_line = [line] { VESK_LOG_DEBUG(kLockClientTarget, "{}", line); };
  auto calling = unary_call_in_passes<Request, Response>(client, std::move(method), std::move(request),
                                                         std::move(log_line));
  VESK_CO_TRY(reply, co_await std::move(calling));
  co_return std::move(reply.message);
}

class GrpcLockClient final : public LockClient {
 public:
  explicit GrpcLockClient(SharedServiceClient client) : client_(std::move(client)) {}

  asio::awaitable<storage::TransportResult<std::vector<LockInfo>>> lock(std::vector<LockResource> resources,
                                                                        std::optional<std::string> owner) override {
    if (!owner) {
      auto request = request_with<zub::lock::LockRequest>(resources);
      auto calling = logged_call<zub::lock::LockRequest, zub::lock::LockResponse>(
          *client_, kLockMethod, "Locking resources", std::move(request));
      VESK_CO_TRY(response, co_await std::move(calling));
      co_return locks_from_wire(response.locks());
    }
    auto request = request_with<zub::lock::AdminLockRequest>(resources);
    request.set_owner(std::move(*owner));
    auto calling = logged_call<zub::lock::AdminLockRequest, zub::lock::AdminLockResponse>(
        *client_, kAdminLockMethod, "Locking resources", std::move(request));
    VESK_CO_TRY(response, co_await std::move(calling));
    co_return locks_from_wire(response.locks());
  }

  asio::awaitable<storage::TransportResult<std::vector<LockInfo>>> query(std::optional<base::Id16> branch,
                                                                         std::optional<std::string> owner,
                                                                         std::optional<std::string> path) override {
    zub::lock::QueryRequest request;
    if (branch) request.set_branch(base::id16_to_shared_bytes(*branch));
    if (owner) request.set_owner(std::move(*owner));
    if (path) request.set_path(std::move(*path));
    auto calling = logged_call<zub::lock::QueryRequest, zub::lock::QueryResponse>(
        *client_, kQueryMethod, "Querying resources", std::move(request));
    VESK_CO_TRY(response, co_await std::move(calling));
    co_return locks_from_wire(response.result());
  }

  asio::awaitable<storage::TransportResult<std::vector<LockInfo>>> status(
      std::vector<LockResource> resources) override {
    auto request = request_with<zub::lock::StatusRequest>(resources);
    auto calling = logged_call<zub::lock::StatusRequest, zub::lock::StatusResponse>(
        *client_, kStatusMethod, "Fetching resource lock status", std::move(request));
    VESK_CO_TRY(response, co_await std::move(calling));
    co_return locks_from_wire(response.locks());
  }

  asio::awaitable<storage::TransportResult<std::vector<LockResource>>> unlock(
      std::vector<LockResource> resources) override {
    auto request = request_with<zub::lock::UnlockRequest>(resources);
    auto calling = logged_call<zub::lock::UnlockRequest, zub::lock::UnlockResponse>(
        *client_, kUnlockMethod, "Releasing resources", std::move(request));
    VESK_CO_TRY(response, co_await std::move(calling));
    std::vector<LockResource> released;
    released.reserve(static_cast<size_t>(response.resources_size()));
    for (const auto& resource : response.resources()) released.push_back(resource_from_wire(resource));
    co_return released;
  }

 private:
  const SharedServiceClient client_;
};

}  // namespace

asio::awaitable<std::shared_ptr<LockClient>> connect_lock_client(SharedGrpcChannel holder,
                                                                 AuthorizationInputs authorization) {
  auto client = co_await connect_service_client(std::move(holder), ClientDecoration::RepositoryToken,
                                                std::move(authorization));
  co_return std::make_shared<GrpcLockClient>(std::move(client));
}

}  // namespace vesk::transport::grpc

#include "transport/grpc/admin_client.h"

#include <grpcpp/channel.h>

#include <string_view>
#include <utility>

#include "base/log/log.h"
#include "transport/grpc/unary_call.h"
#include "zub/rpc/admin.pb.h"

namespace vesk::transport::grpc {
namespace {

constexpr std::string_view kTarget = "vesk_transport::grpc::admin_client";
constexpr const char* kObliterateMethod = "/zub.rpc.AdminService/Obliterate";

zub::rpc::ObliterateRequest obliterate_request(const base::AddressWithId& address) {
  zub::rpc::ObliterateRequest request;
  auto* wire = request.mutable_address();
  wire->set_hash(base::address32_to_shared_bytes(address.address));
  wire->set_context(base::id16_to_shared_bytes(address.id));
  return request;
}

class GrpcAdminClient final : public AdminClient {
 public:
  explicit GrpcAdminClient(SharedServiceClient client) : client_(std::move(client)) {}

  // Every pass of the call logs its line.
  asio::awaitable<storage::TransportResult<void>> obliterate(base::AddressWithId address) override {
    using Request = zub::rpc::ObliterateRequest;
    using Response = zub::rpc::ObliterateResponse;
    auto log_line = [address] {
      VESK_LOG_DEBUG(kTarget, "Initiating remote obliterate for address {}", base::address_with_id_to_string(address));
    };
    auto calling = unary_call_in_passes<Request, Response>(*client_, kObliterateMethod, obliterate_request(address),
                                                           std::move(log_line));
    VESK_CO_TRY(answered, co_await std::move(calling));
    (void)answered;
    co_return storage::TransportResult<void>{};
  }

 private:
  const SharedServiceClient client_;
};

}  // namespace

asio::awaitable<std::shared_ptr<AdminClient>> connect_admin_client(SharedGrpcChannel holder,
                                                                   AuthorizationInputs authorization) {
  auto client = co_await connect_service_client(std::move(holder), ClientDecoration::RepositoryToken,
                                                std::move(authorization));
  co_return std::make_shared<GrpcAdminClient>(std::move(client));
}

}  // namespace vesk::transport::grpc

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

  // Passes of one call: each logs its line and gets a fresh overload back-off; a pass that ends
  // `Disconnected` reconnects the client and the next pass sends again.
  asio::awaitable<storage::TransportResult<void>> obliterate(base::AddressWithId address) override {
    const auto request = obliterate_request(address);
    for (int pass_number = 1;; ++pass_number) {
      VESK_LOG_DEBUG(kTarget, "Initiating remote obliterate for address {}", base::address_with_id_to_string(address));
      RetryBackoff backoff = kCallRetryBackoff;
      const CallPass pass = co_await client_->begin_pass();
      for (;;) {
        auto sent = co_await detail::send_once<zub::rpc::ObliterateRequest, zub::rpc::ObliterateResponse>(
            *client_, pass, kObliterateMethod, request);
        if (sent.first.ok()) co_return storage::TransportResult<void>{};
        auto outcome = co_await handle_call_status(backoff, detail::to_grpc_status(sent.first));
        if (std::holds_alternative<RetryCall>(outcome)) continue;
        auto error = std::get<error_set::Traced<storage::TransportError>>(std::move(outcome));
        if (error.inner.kind() != error_set::ErrorKind::Disconnected || pass_number >= kMaxCallPasses) {
          co_return std::unexpected(std::move(error));
        }
        break;
      }
      VESK_CO_TRY_VOID(co_await reconnect_service_client(*client_, pass.generation));
    }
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

#include "transport/grpc/environment_client.h"

#include <grpcpp/channel.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

#include "base/log/log.h"
#include "error_set/convert.h"
#include "transport/grpc/unary_call.h"
#include "vesk/environment/v1/environment.grpc.pb.h"

namespace vesk::transport::grpc {
namespace {

namespace wire = vesk::environment::v1;

constexpr std::string_view kEnvironmentClientTarget = "vesk_transport::grpc::environment_client";
constexpr std::string_view kMethod = "/vesk.environment.v1.EnvironmentService/EnvironmentGet";

using storage::TransportError;
using storage::TransportResult;

std::optional<std::string> present(const std::string& url) {
  if (url.empty()) return std::nullopt;
  return url;
}

bool contains_ascii_case_insensitive(std::string_view text, std::string_view word) {
  auto found = std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return found != text.end();
}

bool is_maintenance(const ::grpc::Status& status) {
  return status.error_code() == ::grpc::StatusCode::UNAVAILABLE &&
         contains_ascii_case_insensitive(status.error_message(), "maintenance");
}

class GrpcEnvironmentClient final : public EnvironmentClient {
 public:
  GrpcEnvironmentClient(SharedServiceClient client, RetryBackoff backoff)
      : client_(std::move(client)), backoff_(backoff) {}

  asio::awaitable<TransportResult<EnvironmentInfo>> get_environment() override {
    for (int round = 1;; ++round) {
      const CallPass pass = co_await client_->begin_pass();
      auto attempting = attempts(pass);
      auto result = co_await std::move(attempting);
      if (result || result.error().inner.kind() != error_set::ErrorKind::Disconnected ||
          round >= kMaxEnvironmentRounds) {
        co_return result;
      }
      auto reconnecting = reconnect_service_client(*client_, pass.generation);
      TransportResult<void> reconnected = co_await std::move(reconnecting);
      if (!reconnected) co_return std::unexpected(std::move(reconnected.error()));
    }
  }

 private:
  // One series of attempts on one pass: repeated after overloads, ended by anything else.
  asio::awaitable<TransportResult<EnvironmentInfo>> attempts(const CallPass& pass) {
    RetryBackoff backoff = backoff_;
    const wire::EnvironmentGetRequest request;
    // The call keeps a reference to the method's name while it runs.
    const std::string method(kMethod);
    for (;;) {
      auto sending = send_unary<wire::EnvironmentGetRequest, wire::EnvironmentGetResponse>(*client_, pass, method,
                                                                                           request);
      CallAttempt<UnaryReply<wire::EnvironmentGetResponse>> attempt = co_await std::move(sending);
      const ::grpc::Status& status = attempt.status;
      const wire::EnvironmentGetResponse& response = attempt.value.message;
      if (status.ok()) {
        if (!response.has_environment()) {
          co_return std::unexpected(error_set::internal_from_text<TransportError>(
              "get: No environment config data in response"));
        }
        co_return environment_from_message(response.environment());
      }
      if (is_maintenance(status)) {
        VESK_LOG_WARN(kEnvironmentClientTarget, "Server in maintenance mode: {}", status.error_message());
        co_return std::unexpected(error_set::new_traced<TransportError>(error_set::Maintenance{}));
      }
      auto handling = handle_call_status(backoff, detail::to_grpc_status(status));
      auto outcome = co_await std::move(handling);
      if (std::holds_alternative<RetryCall>(outcome)) continue;
      co_return std::unexpected(std::get<error_set::Traced<TransportError>>(std::move(outcome)));
    }
  }

  const SharedServiceClient client_;
  const RetryBackoff backoff_;
};

}  // namespace

EnvironmentInfo environment_from_message(const wire::Environment& environment) {
  EnvironmentInfo info;
  if (environment.has_endpoint()) {
    const auto& endpoint = environment.endpoint();
    info.has_endpoint = true;
    info.auth_url = present(endpoint.auth_url());
    info.repository_url = present(endpoint.repository_url());
    info.storage_url = present(endpoint.storage_url());
    info.revision_url = present(endpoint.revision_url());
    info.lock_url = present(endpoint.lock_url());
    info.notification_url = present(endpoint.notification_url());
  }
  if (environment.has_config()) {
    const auto& config = environment.config();
    EnvironmentConfig out;
    if (config.max_query_batch() != 0) out.max_query_batch = config.max_query_batch();
    if (config.has_compression_mode()) out.compression_mode = static_cast<int32_t>(config.compression_mode());
    info.config = out;
  }
  return info;
}

asio::awaitable<std::shared_ptr<EnvironmentClient>> connect_environment_client(SharedGrpcChannel holder,
                                                                               RetryBackoff backoff) {
  auto connecting = connect_service_client(std::move(holder), ClientDecoration::None, std::nullopt);
  auto client = co_await std::move(connecting);
  co_return std::make_shared<GrpcEnvironmentClient>(std::move(client), backoff);
}

}  // namespace vesk::transport::grpc

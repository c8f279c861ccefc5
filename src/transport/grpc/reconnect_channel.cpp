#include "transport/grpc/reconnect_channel.h"

#include <chrono>

#include "base/log/log.h"
#include "base/url_for_log.h"
#include "error_set/traced_text.h"
#include "transport/remote/remote_module.h"

namespace vesk::transport::grpc {
namespace {

constexpr std::string_view kReconnectChannelTarget = "vesk_transport::grpc";
constexpr uint32_t kLoggedAttempts = 10;

uint64_t reconnect_ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

void give_up(GrpcChannel& channel) {
  VESK_LOG_DEBUG(kReconnectChannelTarget, "Reconnect attempts exhausted, giving up");
  channel.generation.store(0);
  if (auto owner = channel.connection.lock()) owner->set_failed();
}

}  // namespace

asio::awaitable<storage::TransportResult<std::shared_ptr<::grpc::Channel>>> reconnect_channel(
    GrpcChannel& channel, uint32_t seen_generation, RetryBackoff backoff) {
  auto permit = co_await channel.reconnect_lock.lock();
  const uint32_t generation = channel.generation.load();
  if (generation == 0) co_return std::unexpected(error_set::new_traced<storage::TransportError>(error_set::Disconnected{}));
  if (generation > seen_generation) co_return channel.current_channel();

  // A channel exists only once the remote module is open.
  VESK_CO_TRY(module, co_await remote_module_off_workers());
  for (uint32_t attempt = 1;; ++attempt) {
    VESK_LOG_INFO(kReconnectChannelTarget, "Reconnecting to {} attempt {} / {}", base::url_for_log(channel.url.text), attempt,
                  kLoggedAttempts);
    const auto started = std::chrono::steady_clock::now();
    auto connected = co_await module->connect_grpc_endpoint(channel.url);
    if (connected) {
      const uint32_t now = channel.generation.fetch_add(1) + 1;
      VESK_LOG_DEBUG(kReconnectChannelTarget, "gRPC reconnection to {} complete in {}ms ({} -> {})",
                     base::url_for_log(channel.url.text), reconnect_ms_since(started), seen_generation, now);
      channel.replace_channel(*connected);
      VESK_LOG_INFO(kReconnectChannelTarget, "Reconnected to {}", base::url_for_log(channel.url.text));
      co_return std::move(*connected);
    }
    VESK_LOG_DEBUG(kReconnectChannelTarget, "Reconnect attempt failed: {}", error_set::traced_to_string(connected.error()));
    const bool waited = co_await backoff_wait(backoff);
    if (!waited) {
      give_up(channel);
      co_return std::unexpected(std::move(connected.error()));
    }
  }
}

}  // namespace vesk::transport::grpc

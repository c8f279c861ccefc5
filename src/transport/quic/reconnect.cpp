#include "transport/quic/reconnect.h"

#include <algorithm>
#include <chrono>

#include "base/log/log.h"
#include "base/runtime/interval.h"
#include "error_set/convert.h"

namespace vesk::transport::quic {
namespace {

constexpr std::string_view kReconnectTarget = "vesk_transport::quic::client";
constexpr uint32_t kAttempts = 10;

std::unexpected<error_set::Traced<storage::TransportError>> failed(
    std::string_view message, std::source_location loc = std::source_location::current()) {
  return std::unexpected(error_set::internal_from_text<storage::TransportError>(message, loc));
}

uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

std::string optional_debug(const std::optional<std::string>& reason) {
  return reason ? "Some(" + *reason + ")" : "None";
}

asio::awaitable<void> log_lost_connection(const std::string& address, QuicClient& client) {
  auto guard = co_await client.table_lock.read();
  const auto& connection = client.table.connection;
  if (!connection) co_return;
  const double now = static_cast<double>(client.clock.now_ms());
  VESK_LOG_WARN(kReconnectTarget, "QUIC lost connection {} to {} after {:.2f}s: {} (last send: {:.2f}s, last recv: {:.2f}s)",
                connection->stable_id(), address, now / 1000, optional_debug(connection->close_reason()),
                (now - static_cast<double>(client.last_send_ms.load())) / 1000,
                (now - static_cast<double>(client.last_recv_ms->load())) / 1000);
  VESK_LOG_DEBUG(kReconnectTarget, "QUIC connection {} stats: {}", connection->stable_id(), connection->stats());
  connection->close(0, "lost connection");
}

asio::awaitable<void> close_current(QuicClient& client, std::string_view reason) {
  auto guard = co_await client.table_lock.write();
  if (client.table.connection) client.table.connection->close(0, reason);
}

asio::awaitable<void> install_connection(QuicClient& client, SharedQuicConnection connection) {
  auto guard = co_await client.table_lock.write();
  client.table.clear();
  client.table.connection = std::move(connection);
}

}  // namespace

asio::awaitable<storage::TransportResult<void>> StorageAuthorizer::authorize() {
  co_return storage::TransportResult<void>{};
}

asio::awaitable<CommandResult<void>> StorageAuthorizer::reauthorize(SharedQuicClient) {
  co_return CommandResult<void>{};
}

asio::awaitable<storage::TransportResult<void>> reconnect(const ReconnectRequest& request, SharedQuicClient client,
                                                          uint32_t observed_generation) {
  auto permit = co_await client->reconnect_lock.acquire();
  const uint32_t g = client->generation.load();
  if (g == 0) co_return failed("reconnect: client gave up reconnecting");
  if (observed_generation < g) co_return storage::TransportResult<void>{};

  co_await log_lost_connection(request.address, *client);
  if (client->max_reconnects && g > *client->max_reconnects) {
    VESK_LOG_INFO(kReconnectTarget, "Total reconnects to {} exhausted - not reconnecting", request.address);
    client->generation.store(0);
    co_return failed("reconnect: total reconnects exhausted");
  }

  RetryBackoff backoff = request.backoff;
  for (uint32_t attempt = 1;; ++attempt) {
    VESK_LOG_INFO(kReconnectTarget, "Reconnecting to {} attempt {} / {}", request.address, attempt, kAttempts);
    const auto started = std::chrono::steady_clock::now();
    auto connecting = request.connector(request.options);
    auto connection = co_await std::move(connecting);
    if (!connection) {
      VESK_LOG_DEBUG(kReconnectTarget, "Reconnect attempt failed: {}", error_set::traced_to_string(connection.error()));
    } else {
      VESK_LOG_DEBUG(kReconnectTarget, "QUIC reconnected to {} in {}ms", request.address, ms_since(started));
      const uint64_t stable_id = (*connection)->stable_id();
      auto installing = install_connection(*client, std::move(*connection));
      co_await std::move(installing);
      auto opening = open_base_stream(client);
      auto authorized = co_await std::move(opening);
      if (authorized) {
        auto reauthorizing = request.authorizer->reauthorize(client);
        authorized = co_await std::move(reauthorizing);
      }
      if (authorized) {
        client->stream_high_water.store(1);
        const uint32_t now = client->generation.fetch_add(1) + 1;
        VESK_LOG_DEBUG(kReconnectTarget, "QUIC reconnection {} to {} complete in {}ms ({} -> {})", stable_id, request.address,
                       ms_since(started), observed_generation, now);
        VESK_LOG_INFO(kReconnectTarget, "Reconnected to {}", request.address);
        co_return storage::TransportResult<void>{};
      }
      const auto kind = authorized.error().kind();
      if (kind == CommandError::Kind::StreamOpen || kind == CommandError::Kind::Terminated ||
          kind == CommandError::Kind::SlowDown) {
        VESK_LOG_DEBUG(kReconnectTarget, "Reconnect authorization failed, retry");
      } else {
        co_await close_current(*client, "failed authorization");
        client->generation.store(0);
        VESK_LOG_ERROR(kReconnectTarget, "Failed to reconnect, authorization failed: {}", authorized.error().text());
        co_return failed("reconnect: authorization failed");
      }
    }
    bool again = attempt != kAttempts;
    if (again) again = co_await backoff_wait(backoff);
    if (!again) {
      VESK_LOG_DEBUG(kReconnectTarget, "Reconnect attempts exhausted, giving up");
      co_await close_current(*client, "failed connect");
      client->generation.store(0);
      co_return failed("reconnect: attempts exhausted");
    }
  }
}

}  // namespace vesk::transport::quic

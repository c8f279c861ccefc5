#include "transport/quic/quic_connect.h"

#include <asio/ip/udp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/core.h>

#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "base/runtime/runtime.h"
#include "base/url_for_log.h"
#include "credential/url.h"
#include "error_set/convert.h"
#include "transport/quic/quic_tls.h"

namespace vesk::transport::quic {
namespace {

constexpr std::string_view kQuicConnectTarget = "vesk_transport::quic::client";
constexpr uint64_t kVarIntLimit = uint64_t{1} << 62;

using storage::TransportError;

struct RemoteParts {
  std::string scheme;
  std::string host;
  uint16_t port = 0;
};

// Scheme, host (IPv6 brackets removed) and port (explicit, else the target's default).
std::expected<RemoteParts, error_set::Traced<TransportError>> split_remote(const QuicTarget& target) {
  const std::string context = fmt::format("remote {} is invalid", base::url_for_log(target.url));
  auto parsed = credential::parse_url(target.url);
  if (!parsed) return std::unexpected(error_set::trace_error_with_message<TransportError>(parsed.error(), context));
  const std::string& text = parsed->serialization;
  RemoteParts parts;
  parts.scheme = text.substr(0, text.find(':'));
  parts.host = parsed->host;
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  parts.port = target.default_port;
  const size_t host_at = text.find(parsed->host, parts.scheme.size());
  if (host_at != std::string::npos) {
    size_t at = host_at + parsed->host.size();
    if (at < text.size() && text[at] == ':') {
      uint32_t port = 0;
      size_t digits = 0;
      for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9' && port <= 0xFFFF; ++at, ++digits) {
        port = port * 10 + static_cast<uint32_t>(text[at] - '0');
      }
      if (digits == 0 || port > 0xFFFF) {
        return std::unexpected(error_set::trace_error_with_message<TransportError>(
            error_set::new_string_error("invalid port"), context));
      }
      parts.port = static_cast<uint16_t>(port);
    }
  }
  if (parts.host.empty()) {
    return std::unexpected(
        error_set::trace_error_with_message<TransportError>(error_set::new_string_error("missing host"), context));
  }
  return parts;
}

asio::ip::udp::endpoint unspecified_like(const asio::ip::udp::endpoint& target) {
  return target.address().is_v6() ? asio::ip::udp::endpoint(asio::ip::address_v6::any(), 0)
                                   : asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0);
}

std::string endpoint_text(const asio::ip::udp::endpoint& endpoint) {
  const auto address = endpoint.address();
  return address.is_v6() ? fmt::format("[{}]:{}", address.to_string(), endpoint.port())
                         : fmt::format("{}:{}", address.to_string(), endpoint.port());
}

void log_failed_attempt(const asio::ip::udp::endpoint& local, const asio::ip::udp::endpoint& address,
                        const engine::ConnectFailure& failure) {
  using Step = engine::ConnectFailure::Step;
  switch (failure.step) {
    case Step::Bind:
      VESK_LOG_DEBUG(kQuicConnectTarget, "QUIC failed binding socket to {} for {}: {}", endpoint_text(local),
                     endpoint_text(address), failure.reason);
      break;
    case Step::Start: VESK_LOG_DEBUG(kQuicConnectTarget, "Failed QUIC connect to {}: {}", endpoint_text(address), failure.reason); break;
    case Step::Handshake:
      VESK_LOG_DEBUG(kQuicConnectTarget, "Failed QUIC connecting to {}: {}", endpoint_text(address), failure.reason);
      break;
  }
}

}  // namespace

storage::TransportResult<engine::EngineSettings> quic_engine_settings(const QuicTransportSettings& transport) {
  engine::EngineSettings settings;
  const unsigned __int128 window =
      static_cast<unsigned __int128>(transport.bandwidth / 1000) * transport.round_trip_ms;
  if (window >= kVarIntLimit) {
    VESK_LOG_WARN(kQuicConnectTarget, "recv_window {} exceeds VarInt max", static_cast<uint64_t>(std::min<unsigned __int128>(window, UINT64_MAX)));
    return std::unexpected(error_set::internal_from_text<TransportError>("client initialization failure"));
  }
  const uint64_t w = static_cast<uint64_t>(window);
  const uint64_t stream_window = (w / 8) * 3;
  if (stream_window >= kVarIntLimit) {
    VESK_LOG_WARN(kQuicConnectTarget, "stream_recv_window {} exceeds VarInt max", stream_window);
    return std::unexpected(error_set::internal_from_text<TransportError>("client initialization failure"));
  }
  settings.connection_window = w;
  settings.stream_window = stream_window;
  settings.new_reno = transport.new_reno;
  return settings;
}

asio::awaitable<storage::TransportResult<SharedQuicConnection>> quic_connect(const QuicConnectOptions& options) {
  const QuicTarget& target = options.target;
  auto remote = split_remote(target);
  if (!remote) co_return std::unexpected(std::move(remote.error()));

  asio::ip::udp::resolver resolver(base::runtime_handle()->executor());
  std::error_code resolve_error;
  const std::string port = std::to_string(remote->port);
  // Named first: g++ 12 may destroy temporaries of a co_await expression twice.
  auto resolving = resolver.async_resolve(remote->host, port, asio::redirect_error(asio::use_awaitable, resolve_error));
  auto resolved = co_await std::move(resolving);
  if (resolve_error) {
    co_return std::unexpected(error_set::trace_error_with_message<TransportError>(
        resolve_error, fmt::format("remote {} is invalid", base::url_for_log(target.url))));
  }

  const std::string server_name = target.server_name.value_or(remote->host);
  const bool secure = !remote->scheme.empty() && remote->scheme.back() == 's';
  // On the blocking pool: the system's trust store and the certificate files are read from disk.
  auto building = [&options, secure] {
    return build_quic_client_crypto(options.alpn, QuicTlsFiles{options.ca_file, options.client_identity}, secure);
  };
  auto crypto = co_await base::run_blocking(std::move(building));
  if (!crypto) co_return std::unexpected(std::move(crypto.error()));
  auto settings = quic_engine_settings(options.transport);
  if (!settings) co_return std::unexpected(std::move(settings.error()));
  VESK_LOG_DEBUG(kQuicConnectTarget, "QUIC transport config: {}", engine::engine_settings_debug(*settings));

  for (const auto& entry : resolved) {
    const asio::ip::udp::endpoint address = entry.endpoint();
    VESK_LOG_DEBUG(kQuicConnectTarget, "QUIC connecting to {} at {}", remote->host, endpoint_text(address));
    auto session = crypto->new_session(server_name);
    if (!session) co_return std::unexpected(std::move(session.error()));
    const asio::ip::udp::endpoint start_local = unspecified_like(address);
    engine::ClientStart start{start_local, address, *settings, *session};
    auto connecting = engine::connect_client(std::move(start));
    auto connection = co_await std::move(connecting);
    if (!connection) {
      log_failed_attempt(start_local, address, connection.error());
      continue;
    }
    VESK_LOG_DEBUG(kQuicConnectTarget, "Success QUIC connecting to {}", endpoint_text(address));
    co_return SharedQuicConnection(std::move(*connection));
  }
  const std::string shown = base::url_for_log(target.url);
  VESK_LOG_DEBUG(kQuicConnectTarget, "QUIC connect failed {}", shown);
  co_return std::unexpected(error_set::internal_from_owned_text<TransportError>(fmt::format("connect: {}", shown)));
}

}  // namespace vesk::transport::quic

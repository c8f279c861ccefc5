#include "transport/connection/quic_service_connector.h"

#include <fmt/core.h>

#include <utility>

#include "base/url_for_log.h"
#include "credential/remote_domain.h"
#include "error_set/convert.h"
#include "transport/connection/connection.h"
#include "transport/connection/token_exchange.h"
#include "transport/quic/quic_storage_client.h"

namespace vesk::transport {

quic::QuicConnectOptions storage_connect_options(std::string url) {
  quic::QuicConnectOptions options;
  options.transport = quic::QuicTransportSettings{std::nullopt, uint64_t{1} << 27, 100, false};
  options.target = quic::QuicTarget{std::move(url), std::nullopt, quic::kDefaultStoragePort};
  options.alpn = std::string(quic::kStorageAlpn);
  return options;
}

asio::awaitable<TransportResult<SharedStorageClient>> QuicServiceConnector::connect_storage(
    WeakConnection connection, std::string url, std::string auth_url, std::string identity, base::Id16 repository_id,
    size_t) {
  auto remote_host = credential::try_remote_domain(url);
  if (!remote_host) {
    co_return std::unexpected(error_set::trace_error_with_message<storage::TransportError>(
        remote_host.error(), fmt::format("remote {} is invalid", base::url_for_log(url))));
  }
  quic::QuicStorageClientParts parts;
  parts.options = storage_connect_options(url);
  parts.repository_id = repository_id;
  parts.connector = quic_connector_;
  // A session start carries the repository token of the connection's identity, when the server
  // uses authentication.
  parts.repository_token = [host = std::move(*remote_host), auth_url, identity,
                            repository_id]() -> asio::awaitable<std::string> {
    if (auth_url.empty()) co_return std::string();
    auto authorizing = authorize_repository(auth_url, host, identity, repository_id);
    auto tokens = co_await std::move(authorizing);
    co_return std::move(tokens.repository_token);
  };
  parts.mark_connection_failed = [connection] {
    if (auto owner = connection.lock()) owner->set_failed();
  };
  auto connecting = quic::connect_quic_storage_client(std::move(parts));
  VESK_CO_TRY(client, co_await std::move(connecting));
  co_return SharedStorageClient(std::move(client));
}

}  // namespace vesk::transport

/*
 * Finds or builds the connection for a URL and identity, with one cache lookup on the identity as
 * given and a second on the identity settled after the server answered. Between them come the
 * environment query and the check against stored tokens; a failure of either ends the call and
 * adds nothing to the cache. Only then is a connection made, its set-up spawned and stored, and
 * the entry inserted, and the caller gets it without waiting for its service groups.
 */
#include "transport/connection/open_connection.h"

#include <fmt/core.h>

#include <utility>

#include "base/runtime/spawn.h"
#include "base/url_for_log.h"
#include "credential/remote_domain.h"
#include "credential/user_tokens.h"
#include "error_set/convert.h"
#include "transport/connection/connection_cache.h"
#include "transport/connection/connection_setup.h"
#include "transport/connection/token_exchange.h"

namespace vesk::transport {
namespace {

using storage::TransportError;

template <class T>
TransportResult<T> fail(error_set::Traced<TransportError> error) {
  return std::unexpected(std::move(error));
}

asio::awaitable<TransportResult<grpc::EnvironmentInfo>> query_environment(const RemoteEndpoint& endpoint) {
  const std::string& url = endpoint.url.serialization;
  // The environment is asked for before any Connection exists, so the client is given an empty
  // WeakConnection.
  auto connecting = endpoint.connector->connect_environment(WeakConnection(), url);
  auto client = co_await std::move(connecting);
  if (!client) {
    co_return fail<grpc::EnvironmentInfo>(
        error_set::trace_error_with_message<TransportError>(std::move(client.error()),
                                                            fmt::format("connect: {}", base::url_for_log(url))));
  }
  auto querying = (*client)->get_environment();
  auto environment = co_await std::move(querying);
  if (!environment) {
    co_return fail<grpc::EnvironmentInfo>(error_set::trace_error_with_message<TransportError>(
        std::move(environment.error()), "failed to get environment config"));
  }
  co_return std::move(*environment);
}

// The identity the connection works for. With an authentication URL, a given identity must have a
// usable stored token; without one, the first stored identity that can be authorized is chosen.
asio::awaitable<TransportResult<std::string>> settle_identity(const std::string& auth_url, const std::string& host,
                                                              std::string identity, base::Id16 repository_id) {
  if (auth_url.empty()) co_return identity;
  if (!identity.empty()) {
    // The token is loaded only to show that it can be; its value is dropped here.
    auto loading = credential::load_user_token_for_domain(host, auth_url, identity);
    auto token = co_await std::move(loading);
    if (!token) {
      co_return fail<std::string>(
          error_set::trace_error_with_message<TransportError>(std::move(token.error()), "loading user token"));
    }
    co_return identity;
  }
  // An empty identity in the answer means that none could be authorized. The stored identities
  // then choose the error: none stored gives NotAuthenticated, at least one gives NotAuthorized.
  auto authorizing = authorize_repository(auth_url, host, std::string(), repository_id);
  auto tokens = co_await std::move(authorizing);
  if (!tokens.identity.empty()) co_return std::move(tokens.identity);
  auto listing = credential::list_identities(auth_url);
  auto stored = co_await std::move(listing);
  if (stored.empty()) co_return fail<std::string>(error_set::new_traced<TransportError>(error_set::NotAuthenticated{}));
  co_return fail<std::string>(error_set::new_traced<TransportError>(error_set::NotAuthorized{}));
}

}  // namespace

asio::awaitable<TransportResult<SharedConnection>> open_connection(std::string url, std::string identity,
                                                                   base::Id16 repository_id,
                                                                   uint32_t storage_connection_count) {
  VESK_CO_TRY(endpoint, resolve_endpoint(url));
  if (auto cached = find_cached_connection(endpoint.url.serialization, identity)) co_return cached;
  // Read before the call below moves the endpoint away.
  std::string host = credential::url_host_string(endpoint.url);
  auto establishing = establish_connection(std::move(endpoint), std::move(identity), repository_id, std::move(host),
                                           storage_connection_count);
  co_return co_await std::move(establishing);
}

asio::awaitable<TransportResult<SharedConnection>> open_connection_for_repository(const Connection& connection,
                                                                                  base::Id16 repository_id) {
  // The lookup ignores the repository, so a live cached connection of the same URL and identity is
  // handed back as it is; the storage count matters only when a new one is made.
  auto opening = open_connection(connection.remote_url, connection.identity, repository_id, kMaxStorageConnections);
  co_return co_await std::move(opening);
}

asio::awaitable<TransportResult<SharedConnection>> establish_connection(RemoteEndpoint endpoint, std::string identity,
                                                                        base::Id16 repository_id, std::string host,
                                                                        uint32_t storage_connection_count) {
  auto querying = query_environment(endpoint);
  VESK_CO_TRY(environment, co_await std::move(querying));
  std::string auth_url = environment.auth_url.value_or(std::string());
  auto settling = settle_identity(auth_url, host, std::move(identity), repository_id);
  VESK_CO_TRY(chosen, co_await std::move(settling));
  const std::string& url = endpoint.url.serialization;
  // Another task may have added this entry during the awaits above; its connection is then
  // returned and no second set-up starts.
  if (auto cached = find_cached_connection(url, chosen)) co_return cached;

  // auth_url can be moved only now, as settle_identity worked on a reference to it. url stays
  // valid, since only the connector is moved out of the endpoint.
  auto connection = std::make_shared<Connection>(ConnectionParts{
      std::move(environment), url, std::move(auth_url), chosen, std::move(endpoint.connector)});
  auto tasks = std::make_shared<SetupTasks>();
  auto setup = base::spawn(run_connection_setup(connection, std::move(host), repository_id, storage_connection_count, tasks));
  // Stored before the entry is inserted, so that closing a connection found in the cache has a
  // set-up to abort and wait for.
  auto storing = connection->store_setup(std::move(setup), std::move(tasks));
  co_await std::move(storing);
  insert_cached_connection(url, std::move(chosen), connection);
  co_return connection;
}

}  // namespace vesk::transport

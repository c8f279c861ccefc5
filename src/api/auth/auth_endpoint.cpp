#include "api/auth/auth_endpoint.h"

#include <cstdint>

#include "api/context/execution_context.h"
#include "base/types/typed_bytes.h"
#include "error_set/traced.h"
#include "revision/repository/remote_connection.h"
#include "revision/repository/repository_config_file.h"

namespace vesk::api {

asio::awaitable<std::string> configured_remote_url(std::filesystem::path root) {
  if (root.empty()) co_return std::string();
  auto loading = revision::load_repository_config(std::move(root));
  auto config = co_await std::move(loading);
  if (!config || !config->remote_url) co_return std::string();
  co_return std::move(*config->remote_url);
}

asio::awaitable<credential::TokenStoreResult<std::string>> resolve_auth_endpoint(std::string given,
                                                                                 std::filesystem::path root) {
  using error_set::TokenStoreError;
  if (!given.empty()) co_return given;
  auto reading = configured_remote_url(std::move(root));
  std::string remote = co_await std::move(reading);
  if (remote.empty()) co_return std::unexpected(error_set::internal_from_text<TokenStoreError>(kNoAuthEndpoint));
  // The endpoint is announced to any client: the connection needs no identity. It is opened with the
  // call's connection setting, as every connection of the call is. Why it could not be made is not
  // part of the answer.
  uint32_t setting = 0;
  if (const auto call = try_current_execution_context()) setting = call->args().record().connection_option;
  auto opening = revision::open_connection(revision::ConnectionTarget{std::move(remote), std::string(), setting},
                                           base::Id16{});
  auto connection = co_await std::move(opening);
  std::string auth_url = connection ? (*connection)->auth_url() : std::string();
  if (auth_url.empty()) co_return std::unexpected(error_set::internal_from_text<TokenStoreError>(kNoAuthEndpoint));
  co_return auth_url;
}

}  // namespace vesk::api

#include "transport/grpc/auth_token_holder.h"

#include <mutex>

#include "base/runtime/interval.h"
#include "base/runtime/spawn.h"

namespace vesk::transport::grpc {
namespace {

// Renews the tokens of the holder until it is gone; holds it only while renewing.
asio::awaitable<void> run_token_refresh(std::weak_ptr<AuthTokenHolder> weak, AuthorizationInputs inputs) {
  for (;;) {
    co_await base::sleep_for(inputs.refresh_interval);
    auto holder = weak.lock();
    if (!holder) co_return;
    auto tokens = co_await inputs.authorizer->select_authorized_identity(inputs.auth_url, holder->remote(),
                                                                         inputs.identity, inputs.repository_id);
    holder->replace_tokens(std::move(tokens.user_token), std::move(tokens.repository_token));
  }
}

// The refresh task's body with every exception kept inside: a failure ends the refresh, never the host.
asio::awaitable<void> guarded_token_refresh(std::weak_ptr<AuthTokenHolder> weak, AuthorizationInputs inputs) {
  try {
    co_await run_token_refresh(std::move(weak), std::move(inputs));
  } catch (...) {
  }
}

}  // namespace

std::string AuthTokenHolder::user_token() const {
  std::shared_lock guard(lock_);
  return user_token_;
}

std::string AuthTokenHolder::repository_token() const {
  std::shared_lock guard(lock_);
  return repository_token_;
}

void AuthTokenHolder::replace_tokens(std::string user_token, std::string repository_token) {
  std::unique_lock guard(lock_);
  user_token_ = std::move(user_token);
  repository_token_ = std::move(repository_token);
}

std::string repository_key(const RepositoryId& repository_id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (const uint8_t byte : repository_id) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

asio::awaitable<SharedAuthTokenHolder> authorize_channel(GrpcChannel& channel, AuthorizationInputs inputs) {
  const std::string key = repository_key(inputs.repository_id);
  if (auto cached = channel.find_authorization(key)) co_return cached;

  const std::string& remote = channel.url.host;
  auto tokens =
      co_await inputs.authorizer->select_authorized_identity(inputs.auth_url, remote, inputs.identity, inputs.repository_id);
  auto holder =
      std::make_shared<AuthTokenHolder>(remote, std::move(tokens.user_token), std::move(tokens.repository_token));
  auto kept = channel.insert_authorization(key, holder);
  // Another caller authorized the repository meanwhile: its cell and its refresh serve both.
  if (kept != holder) co_return kept;
  base::spawn_detached(guarded_token_refresh(holder, std::move(inputs)));
  co_return holder;
}

}  // namespace vesk::transport::grpc

// The shared HTTP/2 channel of one gRPC service endpoint. `get_grpc_channel` turns a service URL
// into the endpoint URL, connects (TLS for schemes ending in "s", HTTP/2 keep-alive, user agent) and
// shares the result through a process-wide cache that keeps only weak references, so every client of
// one endpoint talks over one connection. The record also carries what reconnection needs: a
// reconnect lock and a generation number. Safe from any task.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/runtime/async_mutex.h"
#include "storage/fragment/storage_error.h"

namespace grpc {
class Channel;
}  // namespace grpc

namespace vesk::transport::grpc {

class AuthTokenHolder;

// What a channel needs of the connection that created it: marking it failed once the channel has
// given up reconnecting, so that the connection cache hands it out no more.
class ChannelOwner {
 public:
  virtual ~ChannelOwner() = default;
  virtual void set_failed() = 0;
};

// The endpoint URL of a channel: its serialised text (the cache key), and the parts the transport
// connects with.
struct EndpointUrl {
  std::string text;
  std::string scheme;  // "http" or "https"
  std::string host;    // as serialised (an IPv6 address keeps its brackets)
  std::string port;    // the port text
};

class GrpcChannel {
 public:
  GrpcChannel(EndpointUrl url, std::weak_ptr<ChannelOwner> connection, std::shared_ptr<::grpc::Channel> channel);

  const EndpointUrl url;
  const std::weak_ptr<ChannelOwner> connection;

  // The transport channel as it is now; a cheap clone of the shared connection.
  std::shared_ptr<::grpc::Channel> current_channel() const;
  // Puts in the channel a reconnection built.
  void replace_channel(std::shared_ptr<::grpc::Channel> channel);

  // Authorizations of repositories on this channel, keyed by the repository id in 32 lowercase
  // hexadecimal digits. Entries are never removed while the channel lives.
  std::shared_ptr<AuthTokenHolder> find_authorization(const std::string& key) const;
  // Stores `holder` under `key` unless one is there already; gives the one that stays.
  std::shared_ptr<AuthTokenHolder> insert_authorization(const std::string& key, std::shared_ptr<AuthTokenHolder> holder);

  // Serialises reconnections.
  base::AsyncMutex reconnect_lock;
  // 1 at creation, one more per successful reconnection, 0 once reconnecting has given up.
  std::atomic<uint32_t> generation{1};

 private:
  mutable std::shared_mutex channel_lock_;
  std::shared_ptr<::grpc::Channel> channel_;
  mutable std::mutex authorizations_lock_;
  std::map<std::string, std::shared_ptr<AuthTokenHolder>> authorizations_;
};

using SharedGrpcChannel = std::shared_ptr<GrpcChannel>;

// The largest response the lock service may send (lock lists grow with the repository); every other
// service on a channel keeps the gRPC library's default limit, `kDefaultReceiveLimit`.
inline constexpr int kLockClientMessageLimit = 32 * 1024 * 1024;
inline constexpr int kDefaultReceiveLimit = 4 * 1024 * 1024;

// The channel for `remote_url`: with `use_cache` the one shared through the process-wide cache
// (built and stored when there is no live one), else a new channel that is not stored.
asio::awaitable<storage::TransportResult<SharedGrpcChannel>> get_grpc_channel(std::string remote_url,
                                                                             std::weak_ptr<ChannelOwner> connection,
                                                                             bool use_cache);

// The endpoint URL a remote URL names: scheme "https" with default port 443 when the remote's scheme
// ends in "s", else "http" with 41337; the port is `VESK_GRPC_PORT` when set, else the URL's own.
storage::TransportResult<EndpointUrl> grpc_endpoint_url(std::string_view remote_url);

// A new transport channel to `url`, connected now, with keep-alive read from the environment again.
asio::awaitable<storage::TransportResult<std::shared_ptr<::grpc::Channel>>> connect_grpc_endpoint(
    const EndpointUrl& url);

// The keep-alive value of one variable: an optional "+" then decimal digits fitting 64 bits; any
// other text, or an unset variable, gives `fallback`.
uint64_t keep_alive_seconds(const char* variable, uint64_t fallback);

// The user agent of every channel, computed once per process: `VESK_USER_AGENT` when set (also
// when empty), else "vesk-transport/" and the library version.
const std::string& grpc_user_agent();

// True when every byte is visible ASCII or a blank (0x20 to 0x7E): the only text header values the
// gRPC library takes (it aborts the process on a tab, a control byte or a byte from 0x80 on).
bool is_grpc_header_text(std::string_view text);

// Blocks until the channel is ready (true), or has failed a connection attempt or is shut down
// (false). Asking for the state starts an attempt should the channel be idle. For the blocking pool.
bool wait_until_connected(::grpc::Channel& channel);

}  // namespace vesk::transport::grpc

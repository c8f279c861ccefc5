#include "transport/grpc/grpc_channel.h"

#include <grpc/support/time.h>
#include <grpcpp/channel.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>
#include <unordered_map>

#include <fmt/core.h>

#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "base/url_for_log.h"
#include "base/utf8.h"
#include "base/version.h"
#include "credential/url.h"
#include "error_set/boundary/first_context.h"
#include "error_set/convert.h"
#include "transport/connection/tls_libraries.h"
#include "transport/grpc/auth_token_holder.h"
#include "transport/grpc/call_logging.h"
#include "transport/grpc/callback_queue.h"

namespace vesk::transport::grpc {
namespace {

using storage::TransportError;
using storage::TransportResult;

constexpr std::string_view kChannelTarget = "vesk_transport::grpc";
constexpr uint64_t kDefaultKeepAliveInterval = 30;
constexpr uint64_t kDefaultKeepAliveTimeout = 20;

// The value of an environment variable when it is set and valid UTF-8.
std::optional<std::string> unicode_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !base::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string scheme_of(const credential::ParsedUrl& url) {
  return url.serialization.substr(0, url.serialization.find(':'));
}

// Seconds as gRPC's millisecond argument; 0 turns the pings off, a value past its range is the
// largest it takes.
int keep_alive_ms(uint64_t seconds) {
  if (seconds == 0 || seconds > static_cast<uint64_t>(INT_MAX) / 1000) return INT_MAX;
  return static_cast<int>(seconds * 1000);
}

// The method table of every channel: the default receive limit for all methods, the lock service's
// own for its methods.
const std::string& receive_limits_config() {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto* config = new std::string(fmt::format(
      R"({{"methodConfig":[{{"name":[{{}}],"maxResponseMessageBytes":{}}},)"
      R"({{"name":[{{"service":"zub.lock.LockService"}}],"maxResponseMessageBytes":{}}}]}})",
      kDefaultReceiveLimit, kLockClientMessageLimit));
  return *config;
}

TransportResult<::grpc::ChannelArguments> channel_arguments(const EndpointUrl& url) {
  ::grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS,
              keep_alive_ms(keep_alive_seconds("VESK_HTTP2_KEEP_ALIVE_INTERVAL", kDefaultKeepAliveInterval)));
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS,
              keep_alive_ms(keep_alive_seconds("VESK_HTTP2_KEEP_ALIVE_TIMEOUT", kDefaultKeepAliveTimeout)));
  // Every channel is a connection of its own, so that a reconnection never inherits a broken one.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  const std::string& agent = grpc_user_agent();
  if (!is_grpc_header_text(agent)) {
    return std::unexpected(error_set::trace_error_with_message<TransportError>(
        error_set::new_string_error("invalid header value"),
        fmt::format("setting user agent for {}", base::url_for_log(url.text))));
  }
  args.SetString(GRPC_ARG_PRIMARY_USER_AGENT_STRING, agent);
  // One channel serves every client of an endpoint, so the lock client's larger limit is set per
  // service: the channel lets the largest through and its method table narrows every other service
  // to the default. The table is ours alone; none is taken from name resolution.
  args.SetMaxReceiveMessageSize(kLockClientMessageLimit);
  args.SetServiceConfigJSON(receive_limits_config());
  args.SetInt(GRPC_ARG_SERVICE_CONFIG_DISABLE_RESOLUTION, 1);
  return args;
}

std::shared_ptr<::grpc::ChannelCredentials> channel_credentials(const EndpointUrl& url) {
  if (!url.text.starts_with("https://")) return ::grpc::InsecureChannelCredentials();
  static_cast<void>(prepare_tls_libraries());
  // No client certificate and no extra roots: servers are checked against the system's roots.
  return ::grpc::SslCredentials(::grpc::SslCredentialsOptions{});
}

}  // namespace

bool wait_until_connected(::grpc::Channel& channel) {
  for (;;) {
    // Asking again each time starts a new attempt should the channel have fallen back to idle.
    const grpc_connectivity_state state = channel.GetState(true);
    if (state == GRPC_CHANNEL_READY) return true;
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) return false;
    channel.WaitForStateChange(state, gpr_inf_future(GPR_CLOCK_MONOTONIC));
  }
}

namespace {

uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// The process-wide channel cache: one entry per endpoint URL, never removed, each a lock around a
// weak reference so that concurrent callers for one endpoint build its channel once.
struct CacheEntry {
  base::AsyncRwLock lock;
  std::weak_ptr<GrpcChannel> channel;
};

std::shared_ptr<CacheEntry> cache_entry(const std::string& key) {
  static std::mutex lock;
  // Never destroyed: tasks may still use it while the process exits.
  static auto* entries = new std::unordered_map<std::string, std::shared_ptr<CacheEntry>>;
  std::lock_guard guard(lock);
  auto& entry = (*entries)[key];
  if (!entry) entry = std::make_shared<CacheEntry>();
  return entry;
}

asio::awaitable<TransportResult<SharedGrpcChannel>> build_channel(EndpointUrl url,
                                                                 std::weak_ptr<ChannelOwner> connection) {
  VESK_LOG_DEBUG(kChannelTarget, "gRPC connecting: {}", base::url_for_log(url.text));
  const auto started = std::chrono::steady_clock::now();
  VESK_CO_TRY(channel, co_await connect_grpc_endpoint(url));
  VESK_LOG_DEBUG(kChannelTarget, "gRPC connected in {}ms: {}", ms_since(started), base::url_for_log(url.text));
  co_return std::make_shared<GrpcChannel>(std::move(url), std::move(connection), std::move(channel));
}

}  // namespace

bool is_grpc_header_text(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) return false;
  }
  return true;
}

uint64_t keep_alive_seconds(const char* variable, uint64_t fallback) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return fallback;
  std::string_view text(value);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return fallback;
  uint64_t seconds = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return fallback;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (seconds > (UINT64_MAX - digit) / 10) return fallback;
    seconds = seconds * 10 + digit;
  }
  return seconds;
}

const std::string& grpc_user_agent() {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto* agent = new std::string([] {
    auto value = unicode_variable("VESK_USER_AGENT");
    return value ? *value : "vesk-transport/" + base::version_text();
  }());
  return *agent;
}

TransportResult<EndpointUrl> grpc_endpoint_url(std::string_view remote_url) {
  const std::string context = fmt::format("remote {} is invalid", base::url_for_log(remote_url));
  auto remote = error_set::trace_error_with_message<TransportError>(credential::parse_url(remote_url), context);
  if (!remote) return std::unexpected(std::move(remote.error()));
  if (remote->host.empty()) return std::unexpected(error_set::internal_from_text<TransportError>(context));

  const std::string remote_scheme = scheme_of(*remote);
  const bool secure = !remote_scheme.empty() && remote_scheme.back() == 's';
  std::string port;
  if (auto variable = unicode_variable("VESK_GRPC_PORT")) {
    // Only digits: any other character could move the host within the composed URL.
    if (!std::all_of(variable->begin(), variable->end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::unexpected(error_set::internal_from_text<TransportError>(context));
    }
    port = std::move(*variable);
  } else {
    port = credential::explicit_port(*remote);
    if (port.empty()) port = secure ? "443" : "41337";
  }
  const std::string scheme = secure ? "https" : "http";
  auto endpoint = error_set::trace_error_with_message<TransportError>(
      credential::parse_url(fmt::format("{}://{}:{}", scheme, remote->host, port)), context);
  if (!endpoint) return std::unexpected(std::move(endpoint.error()));
  std::string endpoint_port = credential::explicit_port(*endpoint);
  if (endpoint_port.empty()) endpoint_port = secure ? "443" : "80";
  return EndpointUrl{endpoint->serialization, scheme, endpoint->host, std::move(endpoint_port)};
}

asio::awaitable<TransportResult<std::shared_ptr<::grpc::Channel>>> connect_grpc_endpoint(const EndpointUrl& url) {
  VESK_CO_TRY(args, channel_arguments(url));
  const std::string target = url.host + ":" + url.port;
  // On the blocking pool: the first channel sets gRPC up, which reads files (time zones, certificates).
  auto connect = [&]() -> std::shared_ptr<::grpc::Channel> {
    keep_callback_queue_alive();
    auto made = ::grpc::experimental::CreateCustomChannelWithInterceptors(target, channel_credentials(url), args,
                                                                          call_logging_interceptors());
    return wait_until_connected(*made) ? made : nullptr;
  };
  auto channel = co_await base::run_blocking(std::move(connect));
  if (!channel) {
    co_return std::unexpected(error_set::trace_error_with_message<TransportError>(
        error_set::new_string_error("transport error: connection failed"),
        fmt::format("gRPC connection to {}", base::url_for_log(url.text))));
  }
  co_return channel;
}

asio::awaitable<TransportResult<SharedGrpcChannel>> get_grpc_channel(std::string remote_url,
                                                                     std::weak_ptr<ChannelOwner> connection,
                                                                     bool use_cache) {
  VESK_CO_TRY(url, grpc_endpoint_url(remote_url));
  auto entry = cache_entry(url.text);
  if (!use_cache) {
    auto uncached = co_await build_channel(std::move(url), std::move(connection));
    co_return uncached;
  }

  auto guard = co_await entry->lock.write();
  if (auto live = entry->channel.lock(); live && live->generation.load() != 0) co_return live;
  VESK_CO_TRY(channel, co_await build_channel(std::move(url), std::move(connection)));
  entry->channel = channel;
  co_return channel;
}

}  // namespace vesk::transport::grpc

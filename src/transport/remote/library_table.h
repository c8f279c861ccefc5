// What the remote module calls of libvesk.so. libvesk.so exports only its vesk_* functions, so the
// module, built from the same sources but loaded apart, cannot link against the library's own
// functions: the library hands it this table when it opens it (remote_module_loader.cpp), and the
// module's definitions of these functions forward through the table (library_calls.cpp), so that
// the module's code calls them as the rest of the library does. They are the functions whose work
// reaches the library's process-wide state (its runtime and tasks, log, allocator, call events,
// registries, caches and the libraries it opens when first needed) or makes its errors: the module
// keeps no copy of that state, and every error it raises is one of the library's own types. The few
// classes whose code touches only the object it is called on, and which the module constructs or
// derives from, are compiled into the module instead (vesk_remote_module in cmake/Components.cmake).
// A program linked with the library's components links the functions themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/log/log_level.h"
#include "base/runtime/retry_delay.h"
#include "base/runtime/spawn.h"
#include "base/types/typed_bytes.h"
#include "credential/url.h"
#include "error_set/grpc_status.h"
#include "error_set/sets.h"
#include "error_set/trace.h"
#include "notification/notification_client.h"
#include "storage/fragment/fragment.h"
#include "storage/fragment/shared_bytes.h"
#include "storage/fragment/storage_error.h"
#include "transport/grpc/auth_token_holder.h"
#include "transport/grpc/call_status.h"
#include "vesk/events.h"

namespace vesk::transport {

struct RemoteModule;

struct LibraryTable {
  // base/log/log.h
  base::LogLevel (*log_level)();
  void (*emit_log_record)(uint32_t level, std::string_view target, std::string_view message);
  // base/allocator/allocator.h
  void* (*tracked_alloc)(size_t size, size_t align);
  void (*tracked_dealloc)(void* ptr, size_t size, size_t align);
  // base/call_event.h
  void (*send_call_event)(const VeskEvent& event, std::shared_ptr<const void> owned);
  // base/version.h
  const std::string& (*version_text)();
  // The runtime (base/runtime/): tasks, the blocking pool and retry pacing.
  void (*spawn_detached)(asio::awaitable<void> work);
  base::JoinHandle<void> (*spawn_task)(asio::awaitable<void> work);
  void (*task_abort)(base::detail::TaskCore& task);
  asio::awaitable<void> (*run_blocking_erased)(std::function<void()>& job, bool behind);
  void (*spawn_blocking)(std::function<void()> job);
  asio::awaitable<bool> (*retry_delay_wait)(base::RetryDelay& delay);
  // Texts: base/types/typed_bytes.h, base/utf8.h, base/url_for_log.h, error_set/debug_text.h.
  void (*fmt_id16_hex)(std::string& out, const base::Id16& id);
  std::string (*id16_to_hex_string)(const base::Id16& id);
  std::string (*address32_to_hex_string)(const base::Address& address);
  std::string (*address_with_id_to_string)(const base::AddressWithId& value);
  base::Id16 (*read_id16_prefix)(std::span<const uint8_t> bytes);
  base::Address (*read_address32_prefix)(std::span<const uint8_t> bytes);
  base::AddressWithId (*read_address_with_id_prefix)(std::span<const uint8_t> bytes);
  std::string (*id16_to_shared_bytes)(const base::Id16& id);
  std::string (*address32_to_shared_bytes)(const base::Address& address);
  base::Id16 (*take_id16_from_buffer)(std::string&& buffer);
  base::Address (*take_address32_from_buffer)(std::string&& buffer);
  bool (*is_valid_utf8)(std::string_view bytes);
  std::string (*url_for_log)(std::string_view url);
  void (*append_debug_quoted)(std::string& out, std::string_view text);
  // Errors: error_set/.
  std::string (*display_string)(const error_set::ErrorObject& error);
  void (*kind_write_display)(const error_set::KindValue& kind, std::string& out);
  void (*string_error_debug)(const error_set::StringError& error, std::string& out);
  error_set::SharedError (*new_string_error)(std::string_view text);
  void (*write_newest_context)(std::string& out, const error_set::Trace& trace);
  error_set::Traced<storage::TransportError> (*new_transport_internal_error)(std::string message);
  error_set::Traced<storage::TransportError> (*new_transport_internal_error_from_text)(std::string_view message);
  error_set::Traced<storage::TransportError> (*transport_internal_from_receive_error)(std::string_view operation);
  std::string (*grpc_status_text)(const error_set::GrpcStatus& status);
  void (*grpc_status_error_debug)(const error_set::GrpcStatusError& error, std::string& out);
  error_set::Traced<storage::TransportError> (*convert_to_transport_error)(error_set::GrpcStatus status);
  error_set::Traced<storage::TransportError> (*transport_internal_from_status)(error_set::GrpcStatus status,
                                                                                std::string_view operation);
  // URLs: credential/url.h.
  std::expected<credential::ParsedUrl, credential::UrlParseError> (*parse_url)(std::string_view text);
  std::string (*explicit_port)(const credential::ParsedUrl& url);
  void (*url_parse_error_debug)(const credential::UrlParseError& error, std::string& out);
  // Fragments: storage/.
  std::string (*fragment_debug_text)(const storage::Fragment& header);
  storage::SharedBytes (*shared_bytes_with_owner)(std::shared_ptr<const void> owner, std::span<const uint8_t> bytes);
  // Notifications: notification/notification_client.h.
  bool (*subscription_is_cancelled)(const notification::SubscriptionCancel& token);
  void (*subscription_on_cancel)(notification::SubscriptionCancel& token, std::function<void()> wake);
  // Authorization and reconnection of gRPC channels: transport/.
  std::shared_ptr<grpc::IdentityAuthorizer> (*exchange_identity_authorizer)();
  asio::awaitable<grpc::SharedAuthTokenHolder> (*authorize_channel)(grpc::GrpcChannel& channel,
                                                                     grpc::AuthorizationInputs inputs);
  std::string (*auth_user_token)(const grpc::AuthTokenHolder& holder);
  std::string (*auth_repository_token)(const grpc::AuthTokenHolder& holder);
  asio::awaitable<storage::TransportResult<std::shared_ptr<::grpc::Channel>>> (*reconnect_channel)(
      grpc::GrpcChannel& channel, uint32_t seen_generation, grpc::RetryBackoff backoff);
  asio::awaitable<grpc::CallStatusOutcome> (*handle_call_status)(grpc::RetryBackoff& backoff,
                                                                 error_set::GrpcStatus status);
};

// What the library looks up in the module once it has opened it: the module keeps `library` and
// answers its own table.
using RemoteModuleEntry = const RemoteModule* (*)(const LibraryTable* library);
inline constexpr const char* kRemoteModuleEntry = "vesk_remote_module_table";

}  // namespace vesk::transport

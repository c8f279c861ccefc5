// The remote module's definitions of what it calls of libvesk.so: each forwards through the table
// the library hands the module when it opens it (library_table.h). Compiled into the module alone.
#include <cstdio>
#include <cstdlib>

#include "base/allocator/allocator.h"
#include "base/call_event.h"
#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "base/runtime/spawn_task.h"
#include "base/url_for_log.h"
#include "base/utf8.h"
#include "base/version.h"
#include "error_set/boundary/transport_errors.h"
#include "error_set/debug_text.h"
#include "error_set/traced_text.h"
#include "storage/fragment/fragment_debug.h"
#include "transport/auth/exchange.h"
#include "transport/grpc/reconnect_channel.h"
#include "transport/remote/library_table.h"
#include "transport/remote/remote_module.h"

namespace vesk::transport {
namespace {

// Null from load until vesk_remote_module_table stores it. The pointer is plain, not atomic: the
// store happens inside the entry call, before the loader publishes the module's table, so a thread
// that got that table from the loader already sees this value. The module does not own the table,
// which must stay valid for as long as module code can run.
const LibraryTable* library_table = nullptr;

// The library's table; the library sets it before it calls anything of the module.
const LibraryTable& library() {
  // A static initializer of the module runs while the module is being loaded, before the entry
  // function is called, so one that reaches a forwarder below ends here. The message goes to
  // stderr because emit_log_record itself needs library(). Without the check the next step would
  // dereference null.
  if (library_table == nullptr) {
    std::fputs("libvesk-remote: called before libvesk.so handed over its table\n", stderr);
    std::abort();
  }
  return *library_table;
}

}  // namespace
}  // namespace vesk::transport

using vesk::transport::library;

namespace vesk::base {

// The forwarders keep the names and signatures of the shared headers, so calling code is the same
// in the module and in the library. Adding one takes three matching edits: a field in
// LibraryTable, its initializer in the loader's kLibraryTable and a definition here. A field left
// out of that initializer is a null pointer, which fails at the first call and not at load.
LogLevel log_level() { return library().log_level(); }
void emit_log_record(uint32_t level, std::string_view target, std::string_view message) {
  library().emit_log_record(level, target, message);
}
// Both halves of the pair forward, so a block allocated in the module can be released by the
// library and the other way round. `size` and `align` pass through unchanged.
void* tracked_alloc(size_t size, size_t align) { return library().tracked_alloc(size, align); }
void tracked_dealloc(void* ptr, size_t size, size_t align) { library().tracked_dealloc(ptr, size, align); }
void send_call_event(const VeskEvent& event, std::shared_ptr<const void> owned) {
  library().send_call_event(event, std::move(owned));
}
// The reference is to the library's string; the module holds no copy.
const std::string& version_text() { return library().version_text(); }

void spawn_detached(asio::awaitable<void> work) { library().spawn_detached(std::move(work)); }
JoinHandle<void> spawn_task(asio::awaitable<void> work) { return library().spawn_task(std::move(work)); }
// Returns the library's awaitable without awaiting it, so the forwarder adds no coroutine frame of
// its own. An asio awaitable does nothing until it is awaited, so `delay` must outlive the whole
// wait and not just this call.
asio::awaitable<bool> retry_delay_wait(RetryDelay& delay) { return library().retry_delay_wait(delay); }
void spawn_blocking(std::function<void()> job) { library().spawn_blocking(std::move(job)); }

namespace detail {
// `job` is passed by reference, so the caller keeps the function object alive until the awaitable
// has finished.
asio::awaitable<void> run_blocking_erased(std::function<void()>& job, bool behind) {
  return library().run_blocking_erased(job, behind);
}
// A plain function pointer cannot hold a non-static member function, so the table's entry takes
// the object as a parameter and a lambda in the loader calls the library's abort() on it. The
// other non-static members below are forwarded the same way.
void TaskCore::abort() { library().task_abort(*this); }
}  // namespace detail

void fmt_id16_hex(std::string& out, const Id16& id) { library().fmt_id16_hex(out, id); }
std::string id16_to_hex_string(const Id16& id) { return library().id16_to_hex_string(id); }
std::string address32_to_hex_string(const Address& address) { return library().address32_to_hex_string(address); }
std::string address_with_id_to_string(const AddressWithId& value) {
  return library().address_with_id_to_string(value);
}
Id16 read_id16_prefix(std::span<const uint8_t> bytes) { return library().read_id16_prefix(bytes); }
Address read_address32_prefix(std::span<const uint8_t> bytes) { return library().read_address32_prefix(bytes); }
AddressWithId read_address_with_id_prefix(std::span<const uint8_t> bytes) {
  return library().read_address_with_id_prefix(bytes);
}
std::string id16_to_shared_bytes(const Id16& id) { return library().id16_to_shared_bytes(id); }
std::string address32_to_shared_bytes(const Address& address) { return library().address32_to_shared_bytes(address); }
// A named rvalue reference is an lvalue, hence the std::move; it is a cast, and no second string
// is built on the way.
Id16 take_id16_from_buffer(std::string&& buffer) { return library().take_id16_from_buffer(std::move(buffer)); }
Address take_address32_from_buffer(std::string&& buffer) {
  return library().take_address32_from_buffer(std::move(buffer));
}
bool is_valid_utf8(std::string_view bytes) { return library().is_valid_utf8(bytes); }
std::string url_for_log(std::string_view url) { return library().url_for_log(url); }

}  // namespace vesk::base

namespace vesk::error_set {

void append_debug_quoted(std::string& out, std::string_view text) { library().append_debug_quoted(out, text); }
std::string display_string(const ErrorObject& error) { return library().display_string(error); }
void KindValue::write_display(std::string& out) const { library().kind_write_display(*this, out); }
void StringError::write_debug(std::string& out) const { library().string_error_debug(*this, out); }
SharedError new_string_error(std::string_view text) { return library().new_string_error(text); }
void write_newest_context(std::string& out, const Trace& trace) { library().write_newest_context(out, trace); }
Traced<TransportError> new_transport_internal_error(std::string message) {
  return library().new_transport_internal_error(std::move(message));
}
Traced<TransportError> new_transport_internal_error_from_text(std::string_view message) {
  return library().new_transport_internal_error_from_text(message);
}
Traced<TransportError> transport_internal_from_receive_error(std::string_view operation) {
  return library().transport_internal_from_receive_error(operation);
}
std::string grpc_status_text(const GrpcStatus& status) { return library().grpc_status_text(status); }
void GrpcStatusError::write_debug(std::string& out) const { library().grpc_status_error_debug(*this, out); }
Traced<TransportError> convert_to_transport_error(GrpcStatus status) {
  return library().convert_to_transport_error(std::move(status));
}
Traced<TransportError> transport_internal_from_status(GrpcStatus status, std::string_view operation) {
  return library().transport_internal_from_status(std::move(status), operation);
}

}  // namespace vesk::error_set

namespace vesk::credential {

std::expected<ParsedUrl, UrlParseError> parse_url(std::string_view text) { return library().parse_url(text); }
std::string explicit_port(const ParsedUrl& url) { return library().explicit_port(url); }
void UrlParseError::write_debug(std::string& out) const { library().url_parse_error_debug(*this, out); }

}  // namespace vesk::credential

namespace vesk::storage {

std::string fragment_debug_text(const Fragment& header) { return library().fragment_debug_text(header); }
// A static member, so no object is passed. `bytes` crosses as pointer and length alone; this call
// copies none of what it points to.
SharedBytes SharedBytes::with_owner(std::shared_ptr<const void> owner, std::span<const uint8_t> bytes) {
  return library().shared_bytes_with_owner(std::move(owner), bytes);
}

}  // namespace vesk::storage

namespace vesk::notification {

bool SubscriptionCancel::is_cancelled() const { return library().subscription_is_cancelled(*this); }
void SubscriptionCancel::on_cancel(std::function<void()> wake) {
  library().subscription_on_cancel(*this, std::move(wake));
}

}  // namespace vesk::notification

namespace vesk::transport {

namespace auth {
std::shared_ptr<grpc::IdentityAuthorizer> exchange_identity_authorizer() {
  return library().exchange_identity_authorizer();
}
}  // namespace auth

namespace grpc {
// `inputs` is moved into the by-value parameter of the library's function, because this function's
// own copy is gone before the awaitable runs. `channel` remains a reference and must outlive the
// operation.
asio::awaitable<SharedAuthTokenHolder> authorize_channel(GrpcChannel& channel, AuthorizationInputs inputs) {
  return library().authorize_channel(channel, std::move(inputs));
}
std::string AuthTokenHolder::user_token() const { return library().auth_user_token(*this); }
std::string AuthTokenHolder::repository_token() const { return library().auth_repository_token(*this); }
// `backoff` is passed by value, so the caller's object does not advance; handle_call_status below
// takes it by reference and works on the caller's own. The leading `::` in the return type reaches
// the gRPC library's namespace, which vesk::transport::grpc would otherwise hide.
asio::awaitable<storage::TransportResult<std::shared_ptr<::grpc::Channel>>> reconnect_channel(
    GrpcChannel& channel, uint32_t seen_generation, RetryBackoff backoff) {
  return library().reconnect_channel(channel, seen_generation, backoff);
}
asio::awaitable<CallStatusOutcome> handle_call_status(RetryBackoff& backoff, error_set::GrpcStatus status) {
  return library().handle_call_status(backoff, std::move(status));
}
}  // namespace grpc

}  // namespace vesk::transport

// What the library calls once it has opened the module: it hands over its table and takes the
// module's.
extern "C" __attribute__((visibility("default"))) const vesk::transport::RemoteModule* vesk_remote_module_table(
    const vesk::transport::LibraryTable* library) {
  // The parameter hides the library() function here, so this is the raw pointer. It is stored
  // before the module's table is returned, since code reached through that table may call a
  // forwarder at once.
  vesk::transport::library_table = library;
  // In the module this is the definition from remote_module_linked.cpp, which answers the address
  // of a constant table and so is not null, unlike the loader's function of the same name.
  return vesk::transport::remote_module_if_loaded();
}

// How libvesk.so opens its remote module: by its full path, the library's own directory and the
// module's file name, which carries the library's version (a module of another build never loads).
// The directory is read when the library is loaded, so that neither a search path nor a later change
// of the working directory can put another file in its place. Opened, the module gets the table of
// what it calls of the library and answers its own.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/allocator/allocator.h"
#include "base/call_event.h"
#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "base/runtime/spawn_task.h"
#include "base/shared_library.h"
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

// Finds the directory of the file this code was loaded from, with its trailing slash, or an empty
// string on failure. For "/opt/vesk/lib/libvesk.so" the last slash is at index 13, so the first 14
// characters are kept: "/opt/vesk/lib/".
std::string own_directory() {
  Dl_info info{};
  // dladdr reports failure with 0, the reverse of most C calls. The address passed can be that of
  // any function in the library; it serves to identify the containing file.
  if (dladdr(reinterpret_cast<const void*>(&own_directory), &info) == 0 || info.dli_fname == nullptr) return {};
  // With a null buffer realpath allocates the result with malloc, so it must be released with
  // free. Symbolic links are resolved, so the module is looked for beside the real library file
  // and not beside a link to it.
  std::unique_ptr<char, decltype(&free)> real(realpath(info.dli_fname, nullptr), &free);
  if (real == nullptr) return {};
  std::string path(real.get());
  return path.substr(0, path.rfind('/') + 1);
}

// Set by a dynamic initializer. The order of initializers across source files is unspecified, so a
// static initializer elsewhere must not call remote_module(): this string might not be constructed
// yet.
const std::string kOwnDirectory = own_directory();

// Stays null until open_module() has succeeded, and also after it has failed.
std::atomic<const RemoteModule*> loaded_module{nullptr};

// What the module calls of the library (library_table.h).
constexpr LibraryTable kLibraryTable{
    .log_level = &base::log_level,
    .emit_log_record = &base::emit_log_record,
    .tracked_alloc = &base::tracked_alloc,
    .tracked_dealloc = &base::tracked_dealloc,
    .send_call_event = &base::send_call_event,
    .version_text = &base::version_text,
    .spawn_detached = &base::spawn_detached,
    .spawn_task = &base::spawn_task,
    .task_abort = [](base::detail::TaskCore& task) { task.abort(); },
    .run_blocking_erased = &base::detail::run_blocking_erased,
    .spawn_blocking = &base::spawn_blocking,
    .retry_delay_wait = &base::retry_delay_wait,
    .fmt_id16_hex = &base::fmt_id16_hex,
    .id16_to_hex_string = &base::id16_to_hex_string,
    .address32_to_hex_string = &base::address32_to_hex_string,
    .address_with_id_to_string = &base::address_with_id_to_string,
    .read_id16_prefix = &base::read_id16_prefix,
    .read_address32_prefix = &base::read_address32_prefix,
    .read_address_with_id_prefix = &base::read_address_with_id_prefix,
    .id16_to_shared_bytes = &base::id16_to_shared_bytes,
    .address32_to_shared_bytes = &base::address32_to_shared_bytes,
    .take_id16_from_buffer = &base::take_id16_from_buffer,
    .take_address32_from_buffer = &base::take_address32_from_buffer,
    .is_valid_utf8 = &base::is_valid_utf8,
    .url_for_log = &base::url_for_log,
    .append_debug_quoted = &error_set::append_debug_quoted,
    .display_string = &error_set::display_string,
    .kind_write_display = [](const error_set::KindValue& kind, std::string& out) { kind.write_display(out); },
    .string_error_debug = [](const error_set::StringError& error, std::string& out) { error.write_debug(out); },
    .new_string_error = &error_set::new_string_error,
    .write_newest_context = &error_set::write_newest_context,
    .new_transport_internal_error = &error_set::new_transport_internal_error,
    .new_transport_internal_error_from_text = &error_set::new_transport_internal_error_from_text,
    .transport_internal_from_receive_error = &error_set::transport_internal_from_receive_error,
    .grpc_status_text = &error_set::grpc_status_text,
    .grpc_status_error_debug = [](const error_set::GrpcStatusError& error,
                                  std::string& out) { error.write_debug(out); },
    .convert_to_transport_error = &error_set::convert_to_transport_error,
    .transport_internal_from_status = &error_set::transport_internal_from_status,
    .parse_url = &credential::parse_url,
    .explicit_port = &credential::explicit_port,
    .url_parse_error_debug = [](const credential::UrlParseError& error, std::string& out) { error.write_debug(out); },
    .fragment_debug_text = &storage::fragment_debug_text,
    .shared_bytes_with_owner = [](std::shared_ptr<const void> owner, std::span<const uint8_t> bytes) {
      // Here the name means the library's own definition; in the module the same member forwards
      // back to this entry.
      return storage::SharedBytes::with_owner(std::move(owner), bytes);
    },
    .subscription_is_cancelled = [](const notification::SubscriptionCancel& token) { return token.is_cancelled(); },
    .subscription_on_cancel = [](notification::SubscriptionCancel& token,
                                 std::function<void()> wake) { token.on_cancel(std::move(wake)); },
    .exchange_identity_authorizer = &auth::exchange_identity_authorizer,
    .authorize_channel = &grpc::authorize_channel,
    .auth_user_token = [](const grpc::AuthTokenHolder& holder) { return holder.user_token(); },
    .auth_repository_token = [](const grpc::AuthTokenHolder& holder) { return holder.repository_token(); },
    .reconnect_channel = &grpc::reconnect_channel,
    .handle_call_status = &grpc::handle_call_status,
};

// Opens the file, looks up the entry function, exchanges tables and publishes the result, in that
// order. A failure at any step returns its text and leaves loaded_module null. Runs inside the
// static initialization in remote_module(), so it must not call that function itself.
std::expected<const RemoteModule*, std::string> open_module() {
  constexpr std::string_view kName = "the remote module";
  // With an empty directory the path would be a bare file name, which dlopen looks up on its
  // search path.
  if (kOwnDirectory.empty()) return std::unexpected("Failed to load the remote module: the library's own path is unknown");
  const std::string path = kOwnDirectory + VESK_REMOTE_MODULE_FILE;
  auto library = base::SharedLibrary::open(kName, path.c_str());
  if (!library) return std::unexpected(std::move(library.error()));
  // resolve() fills `entry` through the reference. An extern "C" symbol carries no parameter
  // types, so neither compiler nor linker notices when RemoteModuleEntry and the definition of
  // vesk_remote_module_table differ; change them together.
  RemoteModuleEntry entry = nullptr;
  if (auto resolved = library->resolve(kRemoteModuleEntry, entry); !resolved) {
    return std::unexpected(std::move(resolved.error()));
  }
  // The module keeps this address, which stays valid because kLibraryTable has static storage.
  const RemoteModule* module = entry(&kLibraryTable);
  // Published after the entry call has returned. The release store pairs with the acquire load in
  // remote_module_if_loaded(), so a thread that sees the pointer also sees the library table the
  // module stored.
  loaded_module.store(module, std::memory_order_release);
  return module;
}

}  // namespace

std::expected<const RemoteModule*, std::string> remote_module() {
  // The first caller runs open_module() while concurrent callers block until it is done. A
  // returned error is kept like a success, so a failed opening is not tried again.
  static const std::expected<const RemoteModule*, std::string> opened = open_module();
  return opened;
}

// Does not wait: while another thread is still opening the module it answers null. Null therefore
// does not tell "not opened yet" from "failed"; remote_module() does.
const RemoteModule* remote_module_if_loaded() { return loaded_module.load(std::memory_order_acquire); }

}  // namespace vesk::transport

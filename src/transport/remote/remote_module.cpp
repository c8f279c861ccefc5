/*
 * Gets the module's table for a coroutine: an open module is answered at once, otherwise
 * remote_module() runs through run_blocking, and its error text is moved into a transport error.
 */
#include "transport/remote/remote_module.h"

#include "base/runtime/blocking.h"
#include "error_set/convert.h"

namespace vesk::transport {

asio::awaitable<storage::TransportResult<const RemoteModule*>> remote_module_off_workers() {
  if (const RemoteModule* loaded = remote_module_if_loaded()) co_return loaded;
  auto open = [] { return remote_module(); };
  auto opened = co_await base::run_blocking(std::move(open));
  if (!opened) {
    co_return std::unexpected(error_set::internal_from_owned_text<storage::TransportError>(std::move(opened.error())));
  }
  co_return *opened;
}

}  // namespace vesk::transport

#include "api/shutdown/library_shutdown.h"

#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

#include "api/relay/event_relay.h"
#include "api/shutdown/storage_shutdown_set.h"
#include "base/allocator/allocator.h"
#include "base/log/log.h"
#include "base/runtime/runtime.h"

namespace vesk::api {
namespace {

// How long the runtime's remaining tasks and blocking threads get to end.
constexpr std::chrono::seconds kRuntimeStopTimeout{10};

// Waits for the store shutdown tasks; joining an empty set builds no runtime.
void join_store_shutdowns() {
  if (!store_shutdowns_pending()) return;
  try {
    base::block_on(join_storage_shutdown_set());
  } catch (const std::exception& error) {
    VESK_LOG_ERROR("vesk::shutdown", "Waiting for the store shutdown tasks failed: {}", error.what());
  }
}

void shut_down() {
  join_store_shutdowns();
  base::shutdown_global_runtime(kRuntimeStopTimeout);
  base::collect_general_allocator();
}

}  // namespace

void shutdown_library() {
  if (!base::on_runtime_thread() && !inside_event_callback()) {
    shut_down();
    return;
  }
  try {
    std::thread(shut_down).detach();
  } catch (const std::system_error&) {
    // Without a thread of its own the runtime cannot be stopped from inside it; it keeps running.
  }
}

}  // namespace vesk::api

#include "api/shutdown/library_shutdown.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "api/relay/event_relay.h"
#include "base/runtime/runtime.h"

namespace vesk::api {
namespace {

// How long the runtime's remaining tasks and blocking threads get to end.
constexpr std::chrono::seconds kRuntimeStopTimeout{10};

void stop_runtime() { base::shutdown_global_runtime(kRuntimeStopTimeout); }

}  // namespace

void shutdown_library() {
  if (!base::on_runtime_thread() && !inside_event_callback()) {
    stop_runtime();
    return;
  }
  try {
    std::thread(stop_runtime).detach();
  } catch (const std::system_error&) {
    // Without a thread of its own the runtime cannot be stopped from inside it; it keeps running.
  }
}

}  // namespace vesk::api

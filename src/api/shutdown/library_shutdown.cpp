#include "api/shutdown/library_shutdown.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <exception>
#include <system_error>
#include <thread>

#include "api/notification/notification_bodies.h"
#include "api/relay/event_relay.h"
#include "api/shutdown/storage_shutdown_set.h"
#include "api/storage/storage_handle.h"
#include "base/allocator/allocator.h"
#include "base/log/log.h"
#include "base/runtime/runtime.h"
#include "transport/connection/connection_cache.h"

namespace vesk::api {
namespace {

// How long the runtime's remaining tasks and blocking threads get to end.
constexpr std::chrono::seconds kRuntimeStopTimeout{10};

// Closes the storage handles still open and waits for every store shutdown task; with nothing to
// close or wait for, no runtime is built.
void join_store_shutdowns() {
  if (!storage_handles_open() && !store_shutdowns_pending()) return;
  try {
    base::block_on(close_all_storage_handles());
  } catch (const std::exception& error) {
    VESK_LOG_ERROR("vesk::shutdown", "Waiting for the store shutdown tasks failed: {}", error.what());
  }
}

// Closes the cached connections to servers and their storage clients; with none cached, no runtime
// is built.
void close_connections() {
  if (!transport::connections_cached()) return;
  try {
    base::block_on(transport::drain_connection_cache());
  } catch (const std::exception& error) {
    VESK_LOG_ERROR("vesk::shutdown", "Closing the connections failed: {}", error.what());
  }
}

// Ends the notification subscriptions, whose callers then receive the end events of their
// subscribing calls; with none, no runtime is built.
void end_subscriptions() {
  if (!notification_subscriptions_active()) return;
  try {
    base::block_on(end_notification_subscriptions());
  } catch (const std::exception& error) {
    VESK_LOG_ERROR("vesk::shutdown", "Ending the notification subscriptions failed: {}", error.what());
  }
}

// Waits for the background tasks (the repositories' end-of-call store flushes among them) of the
// running runtime.
void join_background_work() {
  try {
    base::block_on(base::join_background_tasks());
  } catch (const std::exception& error) {
    VESK_LOG_ERROR("vesk::shutdown", "Waiting for the background tasks failed: {}", error.what());
  }
}

// Everything a caller relies on once the shutdown has returned: subscriptions ended, every store
// flushed, the connections closed.
void finish_library_work() {
  end_subscriptions();
  join_store_shutdowns();
  close_connections();
}

void stop_runtime() {
  base::shutdown_global_runtime(kRuntimeStopTimeout);
  base::collect_general_allocator();
}

// Stops handed to a thread of their own because they were asked for from a library thread. A
// shutdown from the host waits for them: otherwise one could still be stopping when the host, told
// that the library is shut down, makes its next call, and stop the runtime that call has built.
struct BackgroundStops {
  std::mutex lock;
  std::condition_variable ended;
  size_t running = 0;
};

BackgroundStops& background_stops() {
  static BackgroundStops* stops = new BackgroundStops();
  return *stops;
}

void wait_for_background_stops() {
  BackgroundStops& stops = background_stops();
  std::unique_lock guard(stops.lock);
  stops.ended.wait(guard, [&stops] { return stops.running == 0; });
}

void end_background_stop() {
  BackgroundStops& stops = background_stops();
  {
    std::lock_guard guard(stops.lock);
    --stops.running;
  }
  stops.ended.notify_all();
}

}  // namespace

void shutdown_library() {
  if (!base::on_runtime_thread() && !inside_event_callback()) {
    wait_for_background_stops();
    finish_library_work();
    stop_runtime();
    return;
  }
  // On a library thread (a callback): the work a caller relies on is done on a helper thread that
  // this one waits for, since only a thread outside the runtime may block on it; only the runtime's
  // stop, which joins the runtime's threads and so cannot run on one of them, is left to a thread
  // of its own, and a later shutdown from the host waits for it.
  try {
    std::thread([] {
      finish_library_work();
      join_background_work();
    }).join();
  } catch (const std::system_error& error) {
    VESK_LOG_ERROR("vesk::shutdown", "No thread for the shutdown: {}", error.what());
    return;
  }
  {
    BackgroundStops& stops = background_stops();
    std::lock_guard guard(stops.lock);
    ++stops.running;
  }
  try {
    std::thread([] {
      stop_runtime();
      end_background_stop();
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread of its own the runtime cannot be stopped from inside it; it keeps running.
    end_background_stop();
  }
}

}  // namespace vesk::api

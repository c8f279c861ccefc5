#include "revision/text/libgit2_setup.h"

#include <git2.h>

#include <atomic>
#include <mutex>

#include "base/runtime/blocking.h"

namespace vesk::revision {
namespace {

std::atomic<bool> libgit2_ready{false};

}  // namespace

void set_up_libgit2() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
  libgit2_ready.store(true, std::memory_order_release);
}

asio::awaitable<void> set_up_libgit2_off_workers() {
  if (libgit2_ready.load(std::memory_order_acquire)) co_return;
  auto set_up = [] { set_up_libgit2(); };
  co_await base::run_blocking(std::move(set_up));
}

}  // namespace vesk::revision

/*
 * Opens and initialises the library once, inside a function-local static, so concurrent first
 * callers wait for one attempt and later callers get its stored outcome.
 */
#include "revision/text/libgit2_setup.h"

#include <git2.h>

#include <atomic>

#include "base/runtime/blocking.h"
#include "revision/text/libgit2_library.h"

namespace vesk::revision {
namespace {

std::atomic<bool> libgit2_tried{false};

std::expected<void, std::string> load_and_initialise() {
  auto loaded = load_libgit2();
  if (loaded) git_libgit2_init();
  return loaded;
}

}  // namespace

std::expected<void, std::string> set_up_libgit2() {
  static const std::expected<void, std::string> ready = load_and_initialise();
  // Set after a failure as well: the outcome is fixed by then, so another trip to the blocking
  // pool would change nothing.
  libgit2_tried.store(true, std::memory_order_release);
  return ready;
}

asio::awaitable<void> set_up_libgit2_off_workers() {
  if (libgit2_tried.load(std::memory_order_acquire)) co_return;
  auto set_up = [] { set_up_libgit2(); };
  co_await base::run_blocking(std::move(set_up));
}

}  // namespace vesk::revision

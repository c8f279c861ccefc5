/*
 * Waits for a store file's lock on the blocking pool and turns each way this can fail into the
 * same token store error. A job that throws and a lock that is refused stay apart only in the
 * source error and in the log.
 */
#include "credential/store_lock.h"

#include <exception>
#include <optional>
#include <utility>

#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "error_set/boundary/origin_positions.h"

namespace vesk::credential {
namespace {

constexpr std::string_view kFailedToLockStoreFile = "Failed to lock store file";

TokenStoreFailure lock_failure(error_set::SharedError source) {
  return error_set::trace_error_with_message<error_set::TokenStoreError>(std::move(source), kFailedToLockStoreFile,
                                                                         error_set::kTokenStoreErrorPosition);
}

}  // namespace

asio::awaitable<TokenStoreResult<FileLockGuard>> lock_store_file(std::filesystem::path guarded_file) {
  // Empty until the job has returned, because the result is made inside the try block but used
  // after it.
  std::optional<base::IoResult<FileLockGuard>> locked;
  try {
    // Capturing by reference works because `guarded_file` is a by-value parameter: it lives in the
    // coroutine frame, which outlasts the awaited job.
    locked.emplace(co_await base::run_blocking([&guarded_file] { return base::lock_file_beside(guarded_file); }));
  } catch (const std::exception& failure) {
    co_return std::unexpected(lock_failure(error_set::new_string_error(failure.what())));
  } catch (...) {
    co_return std::unexpected(lock_failure(error_set::new_string_error("the blocking job ended abnormally")));
  }
  if (!*locked) {
    VESK_LOG_WARN(kTokenStoreLogTarget, "Failed to lock store file: {}", locked->error().text());
    co_return std::unexpected(lock_failure(io_error_source(locked->error())));
  }
  // The first dereference opens the optional, the second the result; the guard is moved out, so
  // the lock passes to the caller.
  co_return std::move(**locked);
}

}  // namespace vesk::credential

/*
 * Builds the process-wide semaphores on first use and hands out permits from them. The setters
 * only store numbers; the function-local statics read them once, so a limit has to be set before
 * the first permit is asked for. A stored 0 means the default for files but no limit at all for
 * compression.
 */
#include "storage/concurrency/permits.h"

#include <algorithm>
#include <atomic>

#include "base/log/log.h"

namespace vesk::storage {
namespace {

constexpr const char* kTarget = "vesk_storage::concurrency";

std::atomic<uint64_t> g_file_parallel_limit{0};
std::atomic<uint64_t> g_compress_task_limit{0};

std::unique_ptr<base::Semaphore> create_file_limit_semaphore() {
  uint64_t limit = g_file_parallel_limit.load(std::memory_order_relaxed);
  if (limit == 0) limit = kDefaultFileParallelLimit;
  VESK_LOG_DEBUG(kTarget, "File parallel count limit set to {}", limit);
  return std::make_unique<base::Semaphore>(limit);
}

std::shared_ptr<base::Semaphore> create_compress_task_semaphore() {
  uint64_t limit = g_compress_task_limit.load(std::memory_order_relaxed);
  if (limit == 0) return nullptr;
  VESK_LOG_DEBUG(kTarget, "Compress task limit set to {}", limit);
  return std::make_shared<base::Semaphore>(limit);
}

}  // namespace

// Relaxed order is enough, since the number itself is all that passes between threads.
void set_file_parallel_limit(uint64_t limit) { g_file_parallel_limit.store(limit, std::memory_order_relaxed); }
void set_compress_task_limit(uint64_t limit) { g_compress_task_limit.store(limit, std::memory_order_relaxed); }

base::Semaphore& file_limit_semaphore() {
  // Ownership is released on purpose, so no destructor runs at exit.
  static base::Semaphore* semaphore = create_file_limit_semaphore().release();
  return *semaphore;
}

// The semaphores live until the process ends: the runtime's threads are left running at exit, and a
// task still acquiring permits then must not find them destroyed by the static destructors.
const std::shared_ptr<base::Semaphore>& compress_task_semaphore() {
  static const auto* semaphore = new std::shared_ptr<base::Semaphore>(create_compress_task_semaphore());
  return *semaphore;
}

const std::shared_ptr<base::Semaphore>& memory_permit_semaphore() {
  static const auto* semaphore =
      new std::shared_ptr<base::Semaphore>(std::make_shared<base::Semaphore>(kMemoryPermitTotal));
  return *semaphore;
}

uint32_t memory_permit_count(uint64_t size) {
  // Rounds up without adding to size first, which could wrap near the top of the range.
  uint64_t kib = size / 1024 + (size % 1024 != 0 ? 1 : 0);
  // One byte takes 4 permits, 5000 bytes take 5, and 1 GiB is cut from 1048576 to 262144. That cap
  // is a quarter of kMemoryPermitTotal, so a single request never asks for more than the semaphore
  // holds.
  return static_cast<uint32_t>(std::max<uint64_t>(4, std::min<uint64_t>(kib, 262144)));
}

Task<FilePermit> acquire_file_permit() { co_return co_await file_limit_semaphore().acquire(1); }

Task<std::optional<CompressPermit>> acquire_compress_permit() {
  const auto& semaphore = compress_task_semaphore();
  // The empty optional means unlimited, not refused; callers go on without a permit.
  if (!semaphore) co_return std::nullopt;
  CompressPermit permit = co_await semaphore->acquire(1);
  co_return permit;
}

Task<std::optional<MemoryPermit>> acquire_memory_permit(uint64_t size) {
  std::shared_ptr<base::Semaphore> semaphore = memory_permit_semaphore();
  MemoryPermit permit = co_await semaphore->acquire(memory_permit_count(size));
  co_return permit;
}

}  // namespace vesk::storage

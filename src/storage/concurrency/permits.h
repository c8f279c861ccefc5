// Process-wide bounds of the content store: files worked on at once, compression jobs at once, and
// fragment payload in flight (1 GiB in permits of 1 KiB). Each semaphore is created on first use and
// reads its limit then; later limits change nothing. Permits are handed back when dropped. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/runtime/semaphore.h"
#include "storage/concurrency/async.h"

namespace vesk::storage {

using FilePermit = base::SemaphorePermit;
using CompressPermit = base::SemaphorePermit;
using MemoryPermit = base::SemaphorePermit;

inline constexpr uint64_t kDefaultFileParallelLimit = 10000;
inline constexpr uint64_t kMemoryPermitTotal = 1048576;

// Written at the start of every operation call; read when the semaphores are created.
void set_file_parallel_limit(uint64_t limit);
void set_compress_task_limit(uint64_t limit);

base::Semaphore& file_limit_semaphore();
// Absent when the compress task limit was 0 when it was first asked for.
const std::shared_ptr<base::Semaphore>& compress_task_semaphore();
const std::shared_ptr<base::Semaphore>& memory_permit_semaphore();

// max(4, min(ceil(size / 1024), 262,144)).
uint32_t memory_permit_count(uint64_t size);

Task<FilePermit> acquire_file_permit();
// Nothing at once when there is no compression limit.
Task<std::optional<CompressPermit>> acquire_compress_permit();
// Permits for a payload of `size` bytes about to be stored or fetched.
Task<std::optional<MemoryPermit>> acquire_memory_permit(uint64_t size);

}  // namespace vesk::storage

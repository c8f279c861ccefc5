/*
 * Compares a size with RAM plus swap, read once at the first query and then kept.
 */
#include "base/allocator/memory_bound.h"

#include <sys/sysinfo.h>

namespace vesk::base {
namespace {

uint64_t machine_memory() {
  struct sysinfo info {};
  // A failed query sets the highest limit, so every size passes.
  if (::sysinfo(&info) != 0) return UINT64_MAX;
  const unsigned __int128 total =
      (static_cast<unsigned __int128>(info.totalram) + info.totalswap) * (info.mem_unit == 0 ? 1 : info.mem_unit);
  return total > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(total);
}

}  // namespace

bool can_hold_in_memory(uint64_t bytes) {
  static const uint64_t limit = machine_memory();
  return bytes <= limit;
}

}  // namespace vesk::base

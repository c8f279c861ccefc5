// The largest block the machine could hold at all: its physical memory and swap together. A size
// that outside input claims (a record read from a store, a server's answer, a length handed in by
// the host) is checked against it before it is allocated, so that a claim no allocation could
// satisfy ends in an error instead of ending the process. Thread-safe.
#pragma once

#include <cstdint>

namespace vesk::base {

// Whether `bytes` bytes could be held in memory at once.
bool can_hold_in_memory(uint64_t bytes);

}  // namespace vesk::base

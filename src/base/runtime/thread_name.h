// Names of the library's threads. Linux keeps at most 15 bytes of a thread name, so longer names are
// cut to that length rather than rejected. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace vesk::base {

inline constexpr size_t kMaxThreadNameLength = 15;

// "vesk-rt-{n}" with the next number of the process-wide runtime thread counter (from 0).
std::string runtime_thread_name();
// "vesk-compute-{index}".
std::string compute_thread_name(uint64_t index);
// Names the calling thread (cut to 15 bytes).
void set_current_thread_name(const std::string& name);
// The calling thread's name as the system reports it.
std::string current_thread_name();

}  // namespace vesk::base

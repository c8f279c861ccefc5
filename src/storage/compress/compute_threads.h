/*
 * Derives a thread count from the hardware's, never below two.
 */
#pragma once
#include <cstddef>
#include <thread>
namespace vesk::storage {
/* Zero (count unknown) through 3 give 2; 8 gives 7. */
inline size_t compute_threads() { unsigned n = std::thread::hardware_concurrency(); return n > 2 ? n - 1 : 2; }
}

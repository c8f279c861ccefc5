// The number of descriptors this process holds open, as the kernel lists them; the listing's own
// descriptor is counted on every call alike, so differences between two calls are exact.
#pragma once

#include <cstddef>
#include <filesystem>
#include <iterator>

namespace vesk_test {

inline size_t open_descriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

}  // namespace vesk_test

// The limits of a local store as its opener reads them from configuration. Plain value.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace vesk::storage {

struct StoreConfig {
  std::optional<uint64_t> max_capacity{};                  // index records; absent or 0: no eviction
  std::optional<std::chrono::milliseconds> eviction_delay{};  // absent: 10 seconds
  std::optional<uint64_t> max_size{};                      // pack-file bytes; absent or 0: no budget
  std::optional<std::chrono::milliseconds> compaction_delay{};  // absent: 86,400 seconds
  std::optional<bool> verify_write{};                      // read written payloads back and check them
  friend bool operator==(const StoreConfig&, const StoreConfig&) = default;
};

}  // namespace vesk::storage

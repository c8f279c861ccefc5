// What an obliteration did, added up across every fragment it reached. Shared between the caller and
// the operation; the counters are atomic, and the caller reads them once the call has ended.
#pragma once

#include <atomic>
#include <cstdint>

namespace vesk::storage {

struct ObliterateCounts {
  std::atomic<uint64_t> records{0};   // index records turned into tombstones
  std::atomic<uint64_t> payloads{0};  // payloads overwritten with zeros
};

}  // namespace vesk::storage

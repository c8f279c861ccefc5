// Allocation tracking: with tracking on, every allocation and release of the library is queued with
// its time, address, size and 8 return addresses, and one background thread appends it as a 96-byte
// little-endian record to "allocations.dmp" in the working directory. The hooks are thread-safe,
// never wait for the disk and never record the tracker's own allocations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace vesk::base {

inline constexpr uint64_t kReleaseSize = ~uint64_t{0};
inline constexpr size_t kReturnAddressSlots = 8;
inline constexpr size_t kDumpRecordSize = 96;
inline constexpr const char* kAllocationDumpName = "allocations.dmp";

struct AllocationEvent {
  uint64_t time_us = 0;
  uint64_t address = 0;
  uint64_t size = 0;
  std::array<uint64_t, kReturnAddressSlots> return_addresses{};
};

void track_allocation(void* address, size_t size);
void track_deallocation(void* address);
void track_reallocation(void* old_address, void* new_address, size_t new_size);

// The 96 bytes of one dump record: addresses at or above `base` are stored relative to it.
std::array<unsigned char, kDumpRecordSize> encode_dump_record(const AllocationEvent& event,
                                                              uint64_t base);
// The dump thread's loop: appends the record of every event `next_event` gives to `fd`, until it
// gives none. A record whose write fails is lost, and the next one is written as usual.
void write_dump_records(int fd, uint64_t base, const std::function<std::optional<AllocationEvent>()>& next_event);
// The start address of the first mapping in a memory-map text, or none when it cannot be parsed.
std::optional<uint64_t> parse_maps_base_address(std::string_view maps_text);
// The same for /proc/self/maps.
std::optional<uint64_t> read_maps_base_address();

}  // namespace vesk::base

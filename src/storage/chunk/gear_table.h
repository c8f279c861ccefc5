// The gear tables of the content-defined chunker (generated source in gear_table.cpp).
#pragma once

#include <array>
#include <cstdint>

namespace vesk::storage {

extern const std::array<uint64_t, 256> kGear;
// kGear shifted left by one bit, for the first byte of each two-byte step.
extern const std::array<uint64_t, 256> kGearShifted;

}  // namespace vesk::storage

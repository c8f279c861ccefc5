// Content addresses: BLAKE3-256 of content in the standard (unkeyed) mode. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <span>

#include "storage/fragment/address.h"

namespace vesk::storage {

Address content_address(std::span<const uint8_t> bytes);

}  // namespace vesk::storage

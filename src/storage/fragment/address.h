// Content addresses as the fragment engine names them: the base 32-byte `Address`, the 48-byte
// `AddressWithId` that keys every stored fragment, and the 16-byte partition id. Plain values.
#pragma once

#include <array>
#include <cstdint>

#include "base/types/typed_bytes.h"

namespace vesk::storage {

using base::Address;
using base::AddressWithId;

using PartitionId = std::array<uint8_t, 16>;

// The all-zero address names no stored content.
inline bool is_zero_address(const Address& address) { return address == Address{}; }

}  // namespace vesk::storage

/*
 * Hashes the bytes with BLAKE3 and rewraps the digest as an Address.
 */
#include "storage/fragment/content_address.h"

#include "base/types/typed_bytes.h"

namespace vesk::storage {

Address content_address(std::span<const uint8_t> bytes) {
  return Address{base::hash_bytes_blake3(bytes).bytes};
}

}  // namespace vesk::storage

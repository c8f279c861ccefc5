#include "storage/fragment/content_address.h"

#include <blake3.h>

namespace vesk::storage {

Address content_address(std::span<const uint8_t> bytes) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  Address address;
  blake3_hasher_finalize(&hasher, address.bytes.data(), address.bytes.size());
  return address;
}

}  // namespace vesk::storage

// The BLAKE3-256 of a message by the library's own hasher, which the tests hold our hashing to.
#pragma once

#include <blake3.h>

#include <cstdint>
#include <span>

#include "base/types/typed_bytes.h"

namespace vesk::testing {

inline base::Address blake3_reference(std::span<const uint8_t> message) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, message.data(), message.size());
  base::Address out{};
  blake3_hasher_finalize(&hasher, out.bytes.data(), out.bytes.size());
  return out;
}

}  // namespace vesk::testing

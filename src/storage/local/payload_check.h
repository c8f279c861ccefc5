// Proof that a stored payload is the content its address names: the payload is decoded when its
// header carries a codec bit (LZ4 or zstd) and the BLAKE3 hash of the content is compared with the
// address. Stateless and thread-safe.
#pragma once

#include <span>
#include <vector>

#include "storage/local/local_store_error.h"
#include "storage/local/store_key.h"

namespace vesk::storage {

// The BLAKE3-256 hash of `content`.
Address hash_content(std::span<const uint8_t> content);

// The content of a payload stored with `header` (it must carry a codec bit): at most `size_content`
// bytes, as many as the payload decodes to; fails when it does not decode within that size.
StoreResult<std::vector<uint8_t>> decode_payload(const Fragment& header, std::span<const uint8_t> payload);

// The content address of a payload stored with `header`; fails when the payload does not decode to
// exactly `size_content` bytes or its codec is not one this store can decode.
StoreResult<Address> payload_address(const Fragment& header, std::span<const uint8_t> payload);

}  // namespace vesk::storage

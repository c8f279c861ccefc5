// Addresses of stored fragments: the address a fragment's content has, whatever its codec, and the
// payload check of the local store's put. Pure; safe on any thread.
#pragma once

#include <cstdint>
#include <span>

#include "storage/compress/codec.h"
#include "storage/fragment/address.h"
#include "storage/fragment/fragment.h"
#include "storage/fragment/storage_error.h"
#include "storage/local/local_store_error.h"

namespace vesk::storage {

// BLAKE3 of the payload of a raw leaf or a list, of the decompressed content of a compressed leaf.
// A payload or a decompressed content whose length is not the one its header gives is
// `PayloadNotFound`, its one frame saying which; a content that cannot be decompressed keeps the
// codec's error.
StorageResult<Address> fragment_content_address(const Fragment& header, std::span<const uint8_t> payload);

// Refuses a payload above the fragment size threshold or one whose length is not size_payload.
StoreResult<void> check_fragment_payload(const Fragment& header, size_t payload_length);

}  // namespace vesk::storage

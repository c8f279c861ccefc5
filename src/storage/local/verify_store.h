// Verifying the local content store: every payload held is read back and checked against the content
// address that names it; damaged ones are reported with texts that locate them and, on request,
// forgotten. The checks and texts here are pure functions; the walk and the healing are members of
// the store, which hold one bucket lock at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "storage/local/immutable_entry.h"

namespace vesk::storage {

enum class PayloadFault {
  None,
  RawHashMismatch,      // stored without codec, and the bytes are not the address's content
  DecodeFailed,         // the codec the flags name cannot decode the bytes
  SizeMismatch,         // they decode, to another length than `size_content`
  DecodedHashMismatch,  // they decode to the right length, but not to the address's content
};

struct PayloadVerdict {
  PayloadFault fault = PayloadFault::None;
  uint64_t decoded_size = 0;  // with `SizeMismatch`
  std::string decode_error;   // with `DecodeFailed`
};

// Whether `payload`, stored for `hash` with `data`, is sound.
PayloadVerdict check_stored_payload(const Address& hash, const ImmutableData& data, std::span<const uint8_t> payload);

// "ImmutableData { flags: 1, size_payload: 2, ... }", every field in decimal.
std::string immutable_data_text(const ImmutableData& data);

// The first 64 bytes (fewer when shorter) as "[1, 2, 3]".
std::string first_bytes_text(std::span<const uint8_t> payload);

}  // namespace vesk::storage

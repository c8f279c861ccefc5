/*
 * Derives a 16-byte id from bytes, writes a 32-bit number to a file, and wraps a message as a
 * branch error; the three functions share no state.
 */
#include "revision/state/state_helpers.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "revision/node/le_bytes.h"

namespace vesk::revision {

base::Id16 hash_to_id16(std::span<const uint8_t> bytes) {
  const base::Address hash = base::hash_bytes_blake3(bytes);
  base::Id16 id;
  // The id's own size sets the copy length, so the rest of the hash is dropped.
  std::copy_n(hash.bytes.begin(), id.bytes.size(), id.bytes.begin());
  return id;
}

std::expected<void, std::error_code> write_u32_le(base::FdWriter& writer, uint32_t value) {
  std::array<std::byte, 4> bytes{};
  store_u32(reinterpret_cast<uint8_t*>(bytes.data()), value);
  return writer.write_all(bytes);
}

error_set::Traced<error_set::BranchError> branch_error_from_message(std::string_view message) {
  return error_set::internal_from_text<error_set::BranchError>(
      message, error_set::SourcePosition{"revision/branch", 290, 1});
}

}  // namespace vesk::revision

/*
 * Writes addresses as lowercase hex, 64 digits for an Address and 97 characters for an
 * AddressWithId with its dash and id.
 */
#include "storage/fragment/address.h"

namespace vesk::storage {
namespace {
template <size_t N>
void append_hex(std::string& out, const std::array<uint8_t, N>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (uint8_t b : bytes) {
    // The high half goes first: 0xa7 gives a, then 7.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
}
}  // namespace

std::string to_hex(const Address& address) {
  std::string out;
  append_hex(out, address.bytes);
  return out;
}

std::string to_hex(const AddressWithId& address) {
  std::string out = to_hex(address.address);
  out.push_back('-');
  append_hex(out, address.id);
  return out;
}
}  // namespace vesk::storage

/*
 * Converts the state header between its struct and a fixed byte layout. Decoding and encoding use
 * the same offsets field by field, so a change to one must be made in the other too.
 */
#include "revision/state/state_header.h"

#include <algorithm>
#include <cstring>

#include "revision/node/le_bytes.h"

namespace vesk::revision {
namespace {

base::Address address_at(const uint8_t* p) {
  base::Address a;
  std::memcpy(a.bytes.data(), p, 32);
  return a;
}

}  // namespace

bool is_zero_address(const base::Address& address) {
  return std::all_of(address.bytes.begin(), address.bytes.end(), [](uint8_t b) { return b == 0; });
}

// The fields follow one another without gaps: the six addresses take 32 bytes each from offset 32,
// so the last starts at 32 + 5 * 32 = 192 and ends at 224. Magic and version are copied as read,
// not checked here.
StateHeader decode_state_header(std::span<const uint8_t, kStateHeaderSize> bytes) {
  const uint8_t* p = bytes.data();
  StateHeader h;
  h.magic = load_u32(p);
  h.version = load_u32(p + 4);
  h.flags = load_u32(p + 8);
  // The reserved bytes are carried along, so that decoding and encoding again gives them back
  // unchanged.
  std::memcpy(h.reserved_a.data(), p + 12, 12);
  h.revision_number = load_u64(p + 24);
  h.parent = address_at(p + 32);
  h.merge_parent = address_at(p + 64);
  h.tree = address_at(p + 96);
  h.metadata = address_at(p + 128);
  h.link_list = address_at(p + 160);
  h.link_merge_state = address_at(p + 192);
  std::memcpy(h.reserved_b.data(), p + 224, 96);
  return h;
}

std::array<uint8_t, kStateHeaderSize> encode_state_header(const StateHeader& h) {
  std::array<uint8_t, kStateHeaderSize> out{};
  uint8_t* p = out.data();
  store_u32(p, h.magic);
  store_u32(p + 4, h.version);
  store_u32(p + 8, h.flags);
  std::memcpy(p + 12, h.reserved_a.data(), 12);
  store_u64(p + 24, h.revision_number);
  std::memcpy(p + 32, h.parent.bytes.data(), 32);
  std::memcpy(p + 64, h.merge_parent.bytes.data(), 32);
  std::memcpy(p + 96, h.tree.bytes.data(), 32);
  std::memcpy(p + 128, h.metadata.bytes.data(), 32);
  std::memcpy(p + 160, h.link_list.bytes.data(), 32);
  std::memcpy(p + 192, h.link_merge_state.bytes.data(), 32);
  std::memcpy(p + 224, h.reserved_b.data(), 96);
  return out;
}

}  // namespace vesk::revision

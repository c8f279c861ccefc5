/*
 * Moves a node record between the struct and its 96 stored bytes, so the two functions must agree
 * on each offset; the last field, the 16-byte id at 80, ends exactly at 96. Neither checks the
 * buffer, which the caller must size. `_unused` and `reserved` are carried both ways, so decoding
 * a record and encoding it again keeps their stored values.
 */
#include "revision/node/node.h"

#include <cstring>

#include "revision/node/le_bytes.h"

namespace vesk::revision {

Node decode_node(const uint8_t* p) {
  Node node;
  node.flags = load_u16(p);
  node.mode = load_u16(p + 2);
  node._unused = load_u32(p + 4);
  node.child = load_u32(p + 8);
  node.parent = load_u32(p + 12);
  node.sibling = load_u32(p + 16);
  node.name_offset = load_u32(p + 20);
  node.name_length = load_u32(p + 24);
  node.reserved = load_u32(p + 28);
  node.name_hash = load_u64(p + 32);
  node.size = load_u64(p + 40);
  std::memcpy(node.address.address.bytes.data(), p + 48, 32);
  std::memcpy(node.address.id.bytes.data(), p + 80, 16);
  return node;
}

void encode_node(const Node& node, uint8_t* p) {
  store_u16(p, node.flags);
  store_u16(p + 2, node.mode);
  store_u32(p + 4, node._unused);
  store_u32(p + 8, node.child);
  store_u32(p + 12, node.parent);
  store_u32(p + 16, node.sibling);
  store_u32(p + 20, node.name_offset);
  store_u32(p + 24, node.name_length);
  store_u32(p + 28, node.reserved);
  store_u64(p + 32, node.name_hash);
  store_u64(p + 40, node.size);
  std::memcpy(p + 48, node.address.address.bytes.data(), 32);
  std::memcpy(p + 80, node.address.id.bytes.data(), 16);
}

}  // namespace vesk::revision

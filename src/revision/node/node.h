// The 96-byte node record of a revision state: a directory, file or link with its place in the
// tree, the range of its name in its block's name data and its content address. A plain value;
// `decode_node` and `encode_node` convert it from and to the stored little-endian bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/types/typed_bytes.h"
#include "revision/node/node_flags.h"
#include "revision/node/node_id.h"

namespace vesk::revision {

inline constexpr size_t kNodeRecordSize = 96;

struct Node {
  NodeFlags flags = 0;
  uint16_t mode = 0;
  uint32_t _unused = 0;
  NodeId child = 0;
  NodeId parent = 0;
  NodeId sibling = 0;
  uint32_t name_offset = 0;
  uint32_t name_length = 0;
  uint32_t reserved = 0;
  uint64_t name_hash = 0;
  uint64_t size = 0;
  base::AddressWithId address;

  friend bool operator==(const Node&, const Node&) = default;
};

// Whether the record is a directory: neither a file nor a link.
inline bool is_directory_node(const Node& record) {
  return (record.flags & (node_flags::File | node_flags::Link)) == 0;
}

Node decode_node(const uint8_t* bytes);
void encode_node(const Node& node, uint8_t* bytes);

}  // namespace vesk::revision

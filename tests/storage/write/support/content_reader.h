// Reassembles stored content straight from a memory store, for checking what the writers stored:
// leaves are decompressed by their flags and lists are followed in order.
#pragma once

#include <random>
#include <vector>

#include "storage/compress/codec.h"
#include "storage/fragment/fragment_list.h"
#include "storage/write/support/memory_store.h"

namespace vesk::storage::testing {

inline std::vector<uint8_t> random_content(size_t n, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

inline std::vector<uint8_t> text_content(size_t n, uint32_t seed) {
  static const char* words[] = {"fragment ", "store ", "address ", "chunk ", "list ", "the ", "of ", "\n"};
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes;
  while (bytes.size() < n) {
    const char* word = words[rng() % 8];
    while (*word && bytes.size() < n) bytes.push_back(static_cast<uint8_t>(*word++));
  }
  return bytes;
}

// Appends the content under `address` to `out`; false when something is missing or malformed.
inline bool reassemble(const MemoryStore& store, const PartitionId& partition, const AddressWithId& address,
                       std::vector<uint8_t>& out, int depth = 0) {
  auto entry = store.entry(partition, address);
  if (!entry || !entry->payload || depth > 10) return false;
  const Fragment& header = entry->header;
  if (header.is_list()) {
    const auto& list = *entry->payload;
    for (size_t i = 0; i < fragment_list_length(list); ++i) {
      FragmentReference ref = fragment_list_entry(list, i);
      if (ref.offset_content != out.size()) return false;
      if (!reassemble(store, partition, AddressWithId{ref.address, address.id}, out, depth + 1)) return false;
    }
    return true;
  }
  if (!header.is_compressed()) {
    out.insert(out.end(), entry->payload->begin(), entry->payload->end());
    return true;
  }
  auto plain = decompress_fragment(header, *entry->payload, ByteBuffer(header.size_content));
  if (!plain) return false;
  out.insert(out.end(), plain->payload.data(), plain->payload.data() + plain->payload.size());
  return true;
}

}  // namespace vesk::storage::testing
